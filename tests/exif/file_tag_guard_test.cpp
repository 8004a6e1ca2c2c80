/*
 * Pins down which tag names check_metadata_tag lets through as image metadata and which it refuses
 * because they act on the file itself or are pseudo-tags. One list must pass and one must fail
 * with a message quoting the name, and the last checks show that malformed names are caught
 * earlier with a different message.
 */
#include "exif/file_tag_guard.h"

#include <gtest/gtest.h>

namespace quillmar::exif {
namespace {

// A name can be refused for its tag part or for its group alone: Comment passes, yet File:Comment
// does not, and XMP:All fails although XMP tags are otherwise fine. Case, a trailing # and a digit
// before the group make no difference, so 1MacOS:Label is refused like any other MacOS tag.
TEST(CheckMetadataTag, RefusesFileAndPseudoTagsUnderAnyGroupAndKeepsRealOnes) {
  // Filename2 and Allowed begin with the refused names FileName and All. They must pass, so those
  // names are compared whole and not as prefixes.
  for (const char* real : {"XMP-dc:Title", "Rating", "Comment", "ImageWidth", "IFD0:Artist",
                           "XMP-xmp:CreateDate", "EXIF:DateTimeOriginal#", "IPTC:Keywords",
                           "XMP-iptcExt:PersonInImage", "Filename2", "XMP-dc:Allowed"})
    EXPECT_TRUE(check_metadata_tag(real)) << real;
  for (const char* file_tag : {"FileName",
                               "FILENAME",
                               "Directory",
                               "SymLink",
                               "HardLink",
                               "TestName",
                               "FilePermissions",
                               "FileModifyDate",
                               "FileCreateDate",
                               "FileAccessDate",
                               "FileInodeChangeDate",
                               "FileUserID",
                               "FileGroupID",
                               "FileAttributes",
                               "ZoneIdentifier",
                               "Geotag",
                               "ForceWrite",
                               "all",
                               "MDItemFinderComment",
                               "XAttrQuarantine",
                               "xattrMDItemWhereFroms",
                               "File:FileName",
                               "System:FileName",
                               "system:filename#",
                               "1System:Directory",
                               "0File:SymLink",
                               "Time:FileModifyDate",
                               "Other:FileName",
                               "All:FileName",
                               "XMP:All",
                               "all:all",
                               "File:Comment",
                               "System:Anything",
                               "MacOS:MDItemFSLabel",
                               "1MacOS:Label"}) {
    auto r = check_metadata_tag(file_tag);
    // ASSERT is needed here, because error() below is read only from a failed result.
    ASSERT_FALSE(r) << file_tag;
    EXPECT_EQ(r.error().outermost(), std::string("not a metadata tag: ") + file_tag);
  }
  // The tag-name check comes first: an option name or a bad character is refused as before.
  EXPECT_EQ(check_metadata_tag("if").error().outermost(), "invalid tag name: if");
  // Without the < this would be refused as a file tag, so the message tells which of the two
  // checks answered.
  EXPECT_EQ(check_metadata_tag("FileName<").error().outermost(), "invalid tag name: FileName<");
  EXPECT_EQ(check_metadata_tag("").error().outermost(), "invalid tag name: ");
}

}  // namespace
}  // namespace quillmar::exif
