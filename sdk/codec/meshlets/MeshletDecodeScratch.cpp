// The meshlet decoder's per-thread working memory.
#include "codec/meshlets/MeshletDecodeScratch.h"

namespace Orvalo::QRV {

MeshletDecodeScratch& ThreadDecodeScratch()
{
    thread_local MeshletDecodeScratch scratch;
    return scratch;
}

} // namespace Orvalo::QRV
