// SPDX-License-Identifier: GPL-3.0-or-later
// The genre table and the mapping between genre names and genre bytes.
#include <gtest/gtest.h>

#include <set>

#include "tags/ID3v1Library.h"

TEST(ID3v1Genres, NamesAtTheirIndices) {
  struct Case {
    int index;
    const char* name;
  } cases[] = {{0, "Blues"},           {12, "Other"},        {29, "Jazz+Funk"},      {40, "AlternRock"},
               {62, "Pop/Funk"},       {67, "Psychedelic"},  {78, "Rock & Roll"},    {85, "Bebob"},
               {123, "A capella"},     {127, "Drum & Bass"}, {133, "Negerpunk"},     {136, "Christian Gangsta Rap"},
               {144, "Trash Metal"},   {146, "JPop"},        {147, "SynthPop"}};
  for (const auto& c : cases) {
    // Each name is checked in both directions, so the table and the reverse lookup agree at these
    // indices.
    EXPECT_EQ(ID3GenreDataToString(uint8_t(c.index)), c.name) << c.index;
    EXPECT_EQ(ID3GenreStringToData(c.name), c.index) << c.name;
  }
}

// Every index below ID3V1GENRECOUNT has a non-empty name, no name appears twice, and each name
// maps back to its own index.
TEST(ID3v1Genres, EveryNameMapsBackToItsOwnByte) {
  std::set<std::string> seen;
  for (int i = 0; i < ID3V1GENRECOUNT; ++i) {
    std::string name = ID3GenreDataToString(uint8_t(i));
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    EXPECT_EQ(ID3GenreStringToData(name), i) << name;
  }
}

TEST(ID3v1Genres, BytesPastTheTableReadAsOther) {
  for (int b : {148, 149, 200, 254, 255}) EXPECT_EQ(ID3GenreDataToString(uint8_t(b)), "Other") << b;
}

// Lookup is exact and case-sensitive: a trailing space, other capitals or an unknown name give 12.
// The old spelling "Psychadelic" is accepted as 67, yet "Psychadelic Rock" is not.
TEST(ID3v1Genres, UnknownNamesGiveOther) {
  struct Case {
    const char* name;
    int byte;
  } cases[] = {{"Psychadelic", 67}, {"Psychedelic", 67}, {"psychedelic", 12}, {"", 12}, {"Rock ", 12},
               {"ROCK", 12},        {"Rock", 17},        {"Hip-Hop", 7},      {"Jazz+Funk", 29}, {"Psychadelic Rock", 12}};
  for (const auto& c : cases) EXPECT_EQ(ID3GenreStringToData(c.name), c.byte) << c.name;
  // For all 256 bytes, the name a byte reads as looks up to something other than 255.
  for (int b = 0; b < 256; ++b) EXPECT_NE(ID3GenreStringToData(ID3GenreDataToString(uint8_t(b))), 255);
}
