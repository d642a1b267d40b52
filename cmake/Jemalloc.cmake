# The jemalloc every shared library allocates with: the static, position-independent
# archive that scripts/build-jemalloc.sh builds (je_-prefixed, no initial-exec TLS)
# into a cache outside the build tree. Debian's binary package cannot serve.
set(ORVALO_QRV_JEMALLOC_DIR "" CACHE PATH "Install prefix printed by scripts/build-jemalloc.sh")
if(NOT ORVALO_QRV_JEMALLOC_DIR)
  # The script also records its last prefix where a plain configure finds it.
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(prefixFile "$ENV{XDG_CACHE_HOME}/orvalo-qrv/jemalloc.prefix")
  else()
    set(prefixFile "$ENV{HOME}/.cache/orvalo-qrv/jemalloc.prefix")
  endif()
  if(EXISTS "${prefixFile}")
    file(STRINGS "${prefixFile}" recorded LIMIT_COUNT 1)
    set(ORVALO_QRV_JEMALLOC_DIR "${recorded}" CACHE PATH "Install prefix printed by scripts/build-jemalloc.sh" FORCE)
  endif()
endif()
if(NOT EXISTS "${ORVALO_QRV_JEMALLOC_DIR}/lib/libjemalloc_pic.a"
   OR NOT EXISTS "${ORVALO_QRV_JEMALLOC_DIR}/include/jemalloc/jemalloc.h")
  message(FATAL_ERROR "jemalloc not found (ORVALO_QRV_JEMALLOC_DIR='${ORVALO_QRV_JEMALLOC_DIR}'). "
    "Run scripts/build-jemalloc.sh and configure with -DORVALO_QRV_JEMALLOC_DIR=<the prefix it prints>.")
endif()

add_library(orvalo_qrv_jemalloc STATIC IMPORTED)
set_target_properties(orvalo_qrv_jemalloc PROPERTIES
  IMPORTED_LOCATION "${ORVALO_QRV_JEMALLOC_DIR}/lib/libjemalloc_pic.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVALO_QRV_JEMALLOC_DIR}/include"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;m")

# The replacement operator new/delete, linked into the shared libraries only: the
# static subsystem libraries and the tests keep the ordinary allocator.
add_library(qrv_allocator OBJECT "${CMAKE_SOURCE_DIR}/sdk/platform/Allocator.cpp")
target_link_libraries(qrv_allocator PRIVATE orvalo_qrv_jemalloc)

# orvalo_qrv_use_jemalloc(<shared library>): route the library's allocations to
# jemalloc and export jemalloc's public functions (je_*) through its version script.
function(orvalo_qrv_use_jemalloc target)
  # Pull in jemalloc's public API and its two test-hook variables even where
  # nothing inside the library calls them.
  target_link_libraries(${target} PRIVATE orvalo_qrv_jemalloc)
  target_link_options(${target} PRIVATE -Wl,--undefined=je_mallocx
    -Wl,--undefined=je_test_hooks_arena_new_hook -Wl,--undefined=je_test_hooks_libc_hook
    # jemalloc leaves a thread-specific-data destructor registered; a thread
    # exiting after dlclose would run unmapped code. Never unmap the library.
    -Wl,-z,nodelete)
  if(ORVALO_QRV_SANITIZE STREQUAL "")
    # The operator new here is internal to the library, so everything that
    # allocates on its behalf must see the same one: code in a shared
    # libstdc++ (streams, std::getline) would allocate with the host's
    # allocator and have jemalloc free it.
    target_link_libraries(${target} PRIVATE qrv_allocator)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # Sanitizer builds keep the ordinary operator new, which the sanitizer intercepts.
endfunction()
