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

# libOrvaloQRVAlembic.so: the Alembic export. It reaches the SDK only through its C exports and
# interfaces, bound at load time to libOrvaloQRVSDK.so, and allocates with a jemalloc of its own.
add_library(OrvaloQRVAlembic SHARED "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
target_link_libraries(OrvaloQRVAlembic PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qrv_alembic_importer>"
  qrv_alembic_archive qrv_alembic_sdk_parts qrv_reporting qrv_platform
  # Before the SDK, which exports jemalloc's functions too: the linker must take them from the
  # archive, not from libOrvaloQRVSDK.so.
  orvalo_qrv_jemalloc OrvaloQRVSDK TBB::tbb Imath::Imath)
orvalo_qrv_use_jemalloc(OrvaloQRVAlembic)
# -Bsymbolic-functions binds the library's calls of its exported functions (jemalloc's) to its
# own definitions, even in a process where the SDK's je_* were found first.
target_link_options(OrvaloQRVAlembic PRIVATE
  "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/OrvaloQRVAlembic.map" -Wl,--no-undefined -Wl,-Bsymbolic-functions)
set_target_properties(OrvaloQRVAlembic PROPERTIES LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/OrvaloQRVAlembic.map")
