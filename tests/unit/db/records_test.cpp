// SPDX-License-Identifier: MIT
#include "db/records.h"

#include <gtest/gtest.h>

#include "db/mime_types.h"

namespace ombrelin::db {
namespace {

// Pins down the small pure helpers that the database code uses to read JSON records and file
// names; no database is opened here. Each test is a table of inputs and expected results run
// through one helper, and a failing row prints its own label or input. The JSON half covers patch
// merging, the choice of a creation time and number reading, where a wrong type falls back or
// reads as empty. The name half covers MIME lookup by extension and the last component of a path,
// where a name that yields nothing gives an empty optional.
TEST(MergeJsonPatch, ReplacesTopLevelMembersOnlyBetweenObjects) {
  struct Case {
    const char* what;
    Json target;
    Json patch;
    Json merged;
  };
  // The merge is one level deep and differs from JSON Merge Patch (RFC 7386): b becomes {"y": 3},
  // losing x, and a null member is stored as null, not removed. Unless both sides are objects the
  // target stays as it was.
  const Case cases[] = {
      {"members replaced and added, nested object replaced whole, null kept as null",
       {{"a", 1}, {"b", {{"x", 1}, {"y", 2}}}},
       {{"b", {{"y", 3}}}, {"c", nullptr}},
       {{"a", 1}, {"b", {{"y", 3}}}, {"c", nullptr}}},
      {"empty patch", {{"a", 1}}, Json::object(), {{"a", 1}}},
      {"patch not an object", {{"a", 1}}, Json::array({1}), {{"a", 1}}},
      {"null patch", {{"a", 1}}, nullptr, {{"a", 1}}},
      {"target not an object", Json::array({1}), {{"a", 1}}, Json::array({1})},
  };
  for (const auto& c : cases) {
    // The merge writes into its first argument, so it works on a copy of the const case.
    Json target = c.target;
    merge_json_patch(target, c.patch);
    EXPECT_EQ(target, c.merged) << c.what;
  }
}

// Presence decides the key, not readability: once createdAt exists, timestamp is no longer
// consulted. With createdAt 5.5 and timestamp 7 the result is therefore the fallback 999, not 7.
TEST(RecordReading, CreationTimeKeyIsChosenBeforeItIsRead) {
  // Differs from the numbers stored in the cases, so a result of 999 can come from the fallback
  // alone.
  constexpr std::int64_t now = 999;
  // 18446744073709551615 is 2^64 - 1, which a plain cast to a signed 64-bit integer would turn
  // into -1; it has to give the fallback instead. Negative times are accepted, and a record that
  // is no object gives the fallback too.
  const std::pair<Json, std::int64_t> cases[] = {
      {{{"createdAt", 5}, {"timestamp", 7}}, 5},
      {{{"timestamp", 7}}, 7},
      {{{"createdAt", 5.5}, {"timestamp", 7}}, now},
      {{{"createdAt", nullptr}, {"timestamp", 7}}, now},
      {{{"createdAt", Json(18446744073709551615ULL)}}, now},
      {{{"timestamp", "7"}}, now},
      {{{"createdAt", -3}}, -3},
      {Json("createdAt"), now},
      {Json::array({1}), now},
  };
  for (const auto& [record, expected] : cases) {
    EXPECT_EQ(created_at_with_timestamp(record, now), expected) << record.dump();
  }
}

// Integers widen to double, so 2 reads as 2.0. Numeric text and booleans are not converted, and a
// missing member or a record that is no object gives an empty result.
TEST(RecordReading, NumberTakesAnyJsonNumberOnly) {
  const Json record = {{"int", 2}, {"real", 0.5}, {"text", "1"}, {"flag", true}};
  EXPECT_EQ(json_number(record, "int"), 2.0);
  EXPECT_EQ(json_number(record, "real"), 0.5);
  EXPECT_FALSE(json_number(record, "text"));
  EXPECT_FALSE(json_number(record, "flag"));
  EXPECT_FALSE(json_number(record, "missing"));
  EXPECT_FALSE(json_number(Json(3), "int"));
}

TEST(MimeOrGuess, StoredTypeWinsElseTheNamesExtensionIgnoringCase) {
  using Text = std::optional<std::string>;
  struct Case {
    Text stored;
    Text name;
    Text expected;
  };
  // A stored type is returned as it is, even when empty. Otherwise the text after the last dot of
  // the last path component counts: archive.tar.gz is looked up as gz, while the dot in
  // folder.png/readme belongs to the folder and gives no type.
  const Case cases[] = {
      {"video/x-custom", "a.png", "video/x-custom"},
      {"", "a.png", ""},
      {std::nullopt, "photo.JPG", "image/jpeg"},
      {std::nullopt, "Notes.Md", "text/markdown"},
      {std::nullopt, "/home/me/report.pdf", "application/pdf"},
      {std::nullopt, "archive.tar.gz", "application/gzip"},
      {std::nullopt, "..png", "image/png"},
      {std::nullopt, "folder.png/readme", std::nullopt},
      {std::nullopt, ".bashrc", std::nullopt},
      {std::nullopt, "README", std::nullopt},
      {std::nullopt, "trailing.", std::nullopt},
      {std::nullopt, "..", std::nullopt},
      {std::nullopt, "file.unknownext", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_or_guess(c.stored, c.name), c.expected) << c.name.value_or("(no name)");
  }
}

// Extensions are passed without their dot, and case does not matter, as the ZST row shows.
TEST(MimeTypes, CommonExtensionsGiveTheirPreferredType) {
  const std::pair<const char*, const char*> rows[] = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"heic", "image/heic"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"csv", "text/csv"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"exe", "application/octet-stream"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"m4a", "audio/m4a"},
      {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"rar", "application/x-rar-compressed"},
      {"7z", "application/x-7z-compressed"},
      {"apk", "application/vnd.android.package-archive"},
      {"123", "application/vnd.lotus-1-2-3"},
      {"ZST", "application/zstd"},
  };
  for (const auto& [extension, type] : rows) {
    EXPECT_EQ(mime_type_for_extension(extension), type) << extension;
  }
  // jp and jpgx lie on either side of jpg, so a lookup that matched on a prefix would fail here.
  for (const char* unknown : {"", "0", "zzzz", "jp", "jpgx"}) {
    EXPECT_FALSE(mime_type_for_extension(unknown)) << unknown;
  }
}

// Trailing slashes and a final "." are skipped, but ".." is not resolved to a parent: /x/folder/.
// gives folder, while /x/.. gives nothing.
TEST(LastPathComponent, IgnoresTrailingSeparatorsAndDots) {
  using Text = std::optional<std::string>;
  const std::pair<const char*, Text> cases[] = {
      {"/x/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/x/folder/", "folder"},
      {"/x/folder/.", "folder"},
      {"./a", "a"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/x/..", std::nullopt},
      {"/x/../", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(last_path_component(path), expected) << path;
  }
}

}  // namespace
}  // namespace ombrelin::db
