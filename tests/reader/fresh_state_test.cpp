// Before any archive was read, the reader describes no entry. This runs in a
// process of its own, since the reader's state lives as long as the process.
#include <gtest/gtest.h>

#include "archives.h"

TEST(FreshStateTest, DescribesNoEntryBeforeAnyArchive) {
    std::int32_t original = 11, stored = 12, crc32 = 13;
    std::int16_t month = -1, day = -1, year = -1, hour = -1, minute = -1, second = -1, crc16 = 14, length = 15;
    std::string label = "x";
    std::string name = "untouched";
    std::int16_t isUtf8 = 16;
    archives::GetEntryNameIsUtf8(isUtf8);
    EXPECT_EQ(isUtf8, 16);
    archives::GetEntrySizes(original, stored);
    archives::GetEntryDate(month, day, year);
    archives::GetEntryTime(hour, minute, second);
    archives::GetEntryMethod(label);
    archives::GetEntryCrc16(crc16);
    archives::GetEntryCrc32(crc32);
    archives::GetEntryName(name, length);
    std::string fullName = "untouched";
    archives::GetEntryFullName(fullName);
    std::int16_t kind = 7;
    archives::GetArchiveKind(kind);
    EXPECT_EQ(fullName, "untouched");
    EXPECT_EQ(kind, archives::KindNone);
    EXPECT_EQ(original, 11);
    EXPECT_EQ(stored, 12);
    EXPECT_EQ(crc16, 14);
    EXPECT_EQ(crc32, 13);
    EXPECT_EQ(month, 0);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(year, 1980);
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(minute, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(label, "            ");
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(length, 15);

    std::int16_t status = 0;
    archives::FindNextEntry(status);
    EXPECT_EQ(status, archives::kStatusNoArchive);
    archives::CloseArchive();  // nothing to close
}
