# orvalo_qrv_subsystem(<target> <dir> [dependencies...] [EXCLUDE <files relative to dir>...]):
# a static, position-independent library of every .cpp in <dir> (and its
# sub-folders) but the excluded ones. A subsystem with no sources yet is an
# interface library so that dependents can already name it.
function(orvalo_qrv_subsystem target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${dir}/${excluded}")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope}
    "${CMAKE_SOURCE_DIR}/include" "${CMAKE_SOURCE_DIR}/sdk" "${CMAKE_SOURCE_DIR}/alembic")
  target_compile_definitions(${target} ${scope} ORVALO_QRV_BUILDING_SDK=1)
  if(arg_UNPARSED_ARGUMENTS)
    target_link_libraries(${target} ${scope} ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()
