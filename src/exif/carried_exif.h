#pragma once
// A photo's EXIF block made fit for a re-encoded copy of it: what the camera and the stamping
// wrote (capture time, camera and lens, UserComment, GPS) goes along; the embedded thumbnail,
// which would show the photo as it was before a crop or a watermark, does not; the pixel
// dimensions and the orientation are those of the copy.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::exif {

// `block` is the payload of the source's EXIF APP1 segment ("Exif\0\0", then the TIFF data).
// The answer is a payload of the same form, for a copy `width` x `height` on the stored grid
// shown by `orientation` (1..8): IFD1 and its thumbnail left out, ExifImageWidth and
// ExifImageHeight (and IFD0's ImageWidth and ImageLength, when present) set to the copy's size.
// Tags libexif cannot read are dropped. A block that no longer fits one segment once written
// gives up its maker note, then other bulky parts that no reader of the copy needs, in the
// order set out beside the code, never the capture time, camera, UserComment, GPS or
// orientation; empty when nothing can be carried (no readable block, or too large even so).
std::string exif_block_for_copy(std::string_view block, uint32_t width, uint32_t height,
                                uint32_t orientation);

// Whether `block` (an APP1 payload as above) is one to carry: libexif loads it and finds IFD0,
// with an entry in it or in the IFDs it leads to. A file can hold several EXIF segments, the
// first of them junk; the first that reads is the one carried.
bool exif_block_reads(std::string_view block);

}  // namespace quillmar::exif
