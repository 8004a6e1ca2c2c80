#pragma once
// The IPTC record and the XMP packets of a JPEG's head, as segments ready to be written into
// another JPEG made from it.

#include <string>
#include <vector>

#include "image/jpeg_segments.h"

namespace quillmar::image {

struct MetadataPackets {
  std::string xmp_segments;   // the main XMP packet's APP1, then its extended parts, as they stand
  std::string iptc_segments;  // APP13 segments holding only the IPTC record and its digest
};

// Picks the packets out of a file's APPn segments. Of the Photoshop resources only the IPTC
// record (and its digest) goes along: the others include an embedded thumbnail that would show
// the photo as it was before the crop or the watermark.
MetadataPackets iptc_and_xmp_segments(const std::vector<JpegSegment>& segments);

}  // namespace quillmar::image
