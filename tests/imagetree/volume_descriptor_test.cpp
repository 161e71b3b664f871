/*
 * Checks how ISO 9660 primary and Joliet volume descriptors are filled, and how their texts move
 * to and from an editable block. The builders are first run on plain 2,048-byte buffers, and
 * ReadVolumeTexts and ApplyVolumeTexts then carry texts between two descriptors. The last test
 * does the same through a document: NewImage fills VolumeTexts, an edit changes it, and the
 * descriptor makers must pick up that edit while taking the label from VolumeLabel.
 */
#include "imagetree/volume_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagetree/iso9660_layout.h"
#include "imagetree/ucs2_text.h"

using namespace orvel::iso9660;

namespace {

// The length is passed explicitly so that zero bytes stay in the result; the padding checks depend
// on it.
std::string Field(const std::vector<uint8_t>& vd, size_t at, size_t n)
{
    return std::string(reinterpret_cast<const char*>(vd.data() + at), n);
}

const DescriptorTime kTime{2006, 3, 5, 7, 8, 9};

TEST(VolumeDescriptor, DefaultPrimaryFields)
{
    // The 0xCC filler exposes any checked byte that the builder fails to write.
    std::vector<uint8_t> vd(2048, 0xCC);
    BuildDefaultPrimaryDescriptor(vd.data(), "LABEL_11CHR", 2048, kTime);
    EXPECT_EQ(vd[0], 1);
    EXPECT_EQ(Field(vd, 1, 5), "CD001");
    EXPECT_EQ(vd[6], 1);
    // The two identifiers are padded differently: the volume identifier with 32 - 11 = 21 zeros,
    // the set identifier with 128 - 11 = 117 spaces.
    EXPECT_EQ(Field(vd, vd::kVolumeId, 32), std::string("LABEL_11CHR") + std::string(21, '\0'));
    EXPECT_EQ(Field(vd, vd::kVolumeSetId, 128), "LABEL_11CHR" + std::string(117, ' '));
    // The number is stored twice, low byte first and then high byte first two bytes later.
    EXPECT_EQ(Le16(vd.data() + vd::kLogicalBlockSize), 2048);
    EXPECT_EQ(Be16(vd.data() + vd::kLogicalBlockSize + 2), 2048);
    // Year, month, day, hour, minute and second are written as digits, followed by 00 for the
    // hundredths.
    EXPECT_EQ(Field(vd, vd::kCreationDate, 16), "2006030507080900");
    EXPECT_EQ(vd[vd::kCreationDate + 16], 0);
    EXPECT_EQ(Field(vd, vd::kModificationDate, 16), "2006030507080900");
    EXPECT_EQ(Field(vd, vd::kExpirationDate, 16), std::string(16, '0'));
    EXPECT_EQ(Field(vd, vd::kCopyrightFileId, 37), std::string(37, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vd.data() + vd::kPublisherId)), ProductText);
    EXPECT_EQ(vd[vd::kFileStructureVersion], 1);
    EXPECT_EQ(Le32(vd.data() + vd::kVolumeSpaceSize), 0u);
    for (size_t i = vd::kApplicationUse; i < 2048; ++i) ASSERT_EQ(vd[i], 0) << i;
}

TEST(VolumeDescriptor, JolietLabelIsCutToSixteenCharactersWithoutSplittingPairs)
{
    std::vector<uint8_t> vd(2048);
    BuildDefaultJolietDescriptor(vd.data(), "ABCDEFGHIJKLMNOPQRST", 2048, kTime);
    EXPECT_EQ(vd[0], 2);
    EXPECT_EQ(Field(vd, vd::kEscapeSequences, 3), "%/E");
    EXPECT_EQ(orvel::text::Utf16BEToUtf8(vd.data() + vd::kVolumeId, 32), "ABCDEFGHIJKLMNOP");
    // Byte 32 starts the 17th unit. A big-endian space there, instead of Q, shows that the set
    // identifier also uses the label cut to 16 characters.
    EXPECT_EQ(vd[vd::kVolumeSetId + 32], 0x00);
    EXPECT_EQ(vd[vd::kVolumeSetId + 33], 0x20);
    EXPECT_EQ(orvel::text::Utf16BEToUtf8(vd.data() + vd::kPublisherId, 128), ProductText);
    EXPECT_EQ(vd[vd::kCopyrightFileId], 0);

    // Fifteen letters and one character outside the basic plane: the pair
    // would need units 16 and 17, so it is dropped whole.
    BuildDefaultJolietDescriptor(vd.data(), "ABCDEFGHIJKLMNO\xF0\x9F\x98\x80", 2048, kTime);
    EXPECT_EQ(orvel::text::Utf16BEToUtf8(vd.data() + vd::kVolumeId, 32), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(vd[vd::kVolumeId + 30], 0);
}

TEST(VolumeDescriptor, VolumeTextsRoundTripExceptTheVolumeIdentifier)
{
    std::vector<uint8_t> source(2048), target(2048);
    BuildDefaultPrimaryDescriptor(source.data(), "SOURCE", 2048, kTime);
    std::memcpy(source.data() + vd::kApplicationId, "MY APPLICATION", 14);
    std::vector<uint8_t> half(kVolumeTextsHalf, 0xEE);
    ReadVolumeTexts(source.data(), half.data());
    // The block was filled with 0xEE, so these zeros after the 32-byte text must have been written
    // by ReadVolumeTexts.
    EXPECT_EQ(half[32], 0);
    EXPECT_EQ(half[33], 0);
    BuildDefaultPrimaryDescriptor(target.data(), "TARGET", 2048, kTime);
    ApplyVolumeTexts(target.data(), half.data());
    EXPECT_EQ(Field(target, vd::kVolumeId, 6), "TARGET");
    EXPECT_EQ(Field(target, vd::kApplicationId, 14), "MY APPLICATION");
    // The target was built with its own set identifier, so equality here shows that it was
    // replaced, while the volume identifier above was kept.
    EXPECT_EQ(Field(target, vd::kVolumeSetId, 128), Field(source, vd::kVolumeSetId, 128));
}

TEST(VolumeDescriptor, JolietEscapeSequences)
{
    std::vector<uint8_t> vd(2048);
    for (const char* esc : {"%/@", "%/C", "%/E"}) {
        std::memcpy(vd.data() + vd::kEscapeSequences, esc, 3);
        EXPECT_TRUE(IsJolietDescriptor(vd.data())) << esc;
    }
    // Only the last byte differs from the accepted sequences, so all three bytes must be compared.
    std::memcpy(vd.data() + vd::kEscapeSequences, "%/F", 3);
    EXPECT_FALSE(IsJolietDescriptor(vd.data()));
}

}  // namespace

#include "imagetree/iso_control.h"

namespace {

TEST(DocumentDescriptors, NewImageTextsAreTheDefaultsAndOpenedTextsComeBack)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    const uint8_t* primary = document.VolumeTexts.data();
    // The Joliet texts follow in the second half at the same offsets. Starts of the 128-byte texts
    // are 130 bytes apart: 68 for the set identifier, 198 for the publisher, 458 for the
    // application and 588 where the file identifiers begin.
    const uint8_t* joliet = primary + kVolumeTextsHalf;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(primary + 198)), ProductText);  // publisher
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(primary + 68), 13), document.VolumeLabel);
    EXPECT_EQ(primary[68 + 128], 0);
    EXPECT_EQ(orvel::text::Utf16BEToUtf8(joliet + 198, 128), ProductText);
    EXPECT_EQ(joliet[588], 0) << "Joliet file identifiers are zero";

    // Just ten bytes are overwritten, without a terminator, so the checks below compare that many
    // and no more.
    std::memcpy(document.VolumeTexts.data() + 458, "EDITED APP", 10);
    std::vector<uint8_t> vd(2048);
    document.MakePrimaryVolumeDescriptor(vd.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vd.data() + vd::kApplicationId), 10), "EDITED APP");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vd.data() + vd::kVolumeId), 13), document.VolumeLabel);
    document.MakeJolietVolumeDescriptor(vd.data());
    EXPECT_EQ(vd[0], 2);
    EXPECT_EQ(orvel::text::Utf16BEToUtf8(vd.data() + vd::kVolumeId, 32), document.VolumeLabel);
}

}  // namespace
