# cmake -DNM=<nm> -DLIBRARY=<shared library> [-DAPI=<export;...>] [-DOWN_ALLOCATOR=ON] -P ExportedSymbols.cmake
# The library's dynamic symbol table holds its C API (Orvalo_QRV_*; API lists it,
# libOrvaloQRVSDK's by default) and jemalloc's functions (je_*), nothing else: no
# operator new, no malloc, no C++ names that a host's own definitions could collide
# with. It defines every je_ name it uses: its jemalloc is its own, never another
# library's. With OWN_ALLOCATOR, it also imports no operator new/delete and nothing
# from a shared libstdc++: everything that allocates inside the library uses the
# library's jemalloc.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(stray "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    if(NOT name MATCHES "^(Orvalo_QRV_|je_)[A-Za-z0-9_]+$")
      list(APPEND stray "${name}")
    endif()
  elseif(NOT line STREQUAL "")
    list(APPEND stray "unparsed: ${line}")
  endif()
endforeach()
if(stray)
  list(JOIN stray "\n  " strayText)
  message(FATAL_ERROR "${LIBRARY} exports names outside Orvalo_QRV_* and je_*:\n  ${strayText}")
endif()
# The C API, exactly: every export the public header declares and no other Orvalo_QRV_ name.
if(DEFINED API)
  set(api ${API})
else()
  set(api Orvalo_QRV_GetVersion
          Orvalo_QRV_Compression_CreateSequenceCompressor
          Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame
          Orvalo_QRV_Compression_CompressMesh
          Orvalo_QRV_Compression_CompressMeshWithMeshlets
          Orvalo_QRV_Compression_GetMeshletPartition
          Orvalo_QRV_Compression_ReleaseMeshletPartition
          Orvalo_QRV_Compression_ReleaseCompressedMesh
          Orvalo_QRV_Compression_ReleaseCompressedSequence
          Orvalo_QRV_Decompression_CreateSequenceReader
          Orvalo_QRV_Decompression_WeldDecodedFrame
          Orvalo_QRV_Decompression_ReleaseDecodedFrame)
endif()
foreach(name IN LISTS names)
  if(name MATCHES "^Orvalo_QRV_" AND NOT name IN_LIST api)
    message(FATAL_ERROR "${LIBRARY} exports ${name}, which is not in the C API")
  endif()
endforeach()
foreach(required ${api} je_malloc je_free je_mallocx je_sdallocx
                 je_test_hooks_arena_new_hook je_test_hooks_libc_hook)
  if(NOT required IN_LIST names)
    message(FATAL_ERROR "${LIBRARY} does not export ${required}")
  endif()
endforeach()
list(LENGTH names count)
message(STATUS "${count} exported names, all Orvalo_QRV_* or je_*")

execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
  OUTPUT_VARIABLE imports ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
if(imports MATCHES "(^|[ \n])(je_[A-Za-z0-9_]+)")
  message(FATAL_ERROR "${LIBRARY} imports ${CMAKE_MATCH_2}: its jemalloc must be its own")
endif()

if(OWN_ALLOCATOR)
  execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}"
    OUTPUT_VARIABLE imports ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${imports}")
  set(foreign "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[A-Za-z] +([^ ]+)$")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "^_Z(nw|na|dl|da)" OR name MATCHES "@(GLIBCXX|CXXABI)_")
        list(APPEND foreign "${name}")
      endif()
    endif()
  endforeach()
  if(foreign)
    list(JOIN foreign "\n  " foreignText)
    message(FATAL_ERROR "${LIBRARY} imports C++ runtime or allocation functions:\n  ${foreignText}")
  endif()
endif()
