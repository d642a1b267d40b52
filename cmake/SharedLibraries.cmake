include(cmake/Jemalloc.cmake)

# libOrvaloQRVSDK.so: the codec, the file format, compression and decompression
# behind the C exports only.
add_library(OrvaloQRVSDK SHARED "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
target_link_libraries(OrvaloQRVSDK PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qrv_compression,qrv_decompression>"
  qrv_file qrv_codec qrv_platform TBB::tbb meshoptimizer::meshoptimizer)
orvalo_qrv_use_jemalloc(OrvaloQRVSDK)
# The version script is what hides everything but the C API and jemalloc's
# functions: -fvisibility=hidden alone leaves the replaceable operator new
# visible. (--exclude-libs,ALL is no substitute: it would hide je_* too.)
target_link_options(OrvaloQRVSDK PRIVATE
  "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/OrvaloQRVSDK.map" -Wl,--no-undefined)
set_target_properties(OrvaloQRVSDK PROPERTIES LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/OrvaloQRVSDK.map")
