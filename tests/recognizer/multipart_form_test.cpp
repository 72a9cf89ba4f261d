// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the client's multipart bodies, and refusing the malformed ones.
#include <gtest/gtest.h>

#include "recognizer/server/multipart_form.h"
#include "tests/recognizer/raw_http.h"

namespace zuk::recog::test {
namespace {

// The upload as clientForm builds it: the sample part's Content-Disposition is folded onto a
// tab-indented continuation line that carries the filename, so the parser must join continuation
// lines to read it. The explicit length 30 keeps the embedded NUL byte in the string. The CRLF and
// dashes after it resemble a delimiter, so only a full delimiter match may end the part.
TEST(MultipartForm, ReadsTheClientsUploadWithItsFoldedSampleHead) {
  const std::string sample("#!AMR\n\x3c\x00\r\n--1A2B3C4D_Synapse_boundar\xff", 30);
  const std::string body = clientForm({{"service", kClientIdentifier},
                                       {"language", "ru"},
                                       {"deviceId", "abc"},
                                       {"tagDate", "2009-02-04T18:06:11"},
                                       {"sampleBytes", std::to_string(sample.size())},
                                       {"sample", sample}});
  MultipartForm form;
  // parseMultipartForm returns an empty string on success and an error message otherwise, filling
  // form as it reads.
  ASSERT_EQ(parseMultipartForm(body, kBoundary, FormLimits{}, form), "");
  // Six parts sent, six fields read: each part becomes one field.
  ASSERT_EQ(form.Fields.size(), 6u);
  EXPECT_EQ(form.find("service")->Value, kClientIdentifier);
  EXPECT_EQ(form.find("service")->ContentType, "text/plain");
  EXPECT_EQ(form.find("deviceId")->Value, "abc");
  // The checks below dereference find's result, which is nullptr for an absent name, so this check
  // must come first.
  ASSERT_NE(form.find("sample"), nullptr);
  EXPECT_EQ(form.find("sample")->Value, sample);  // binary, with a near-delimiter inside
  EXPECT_EQ(form.find("sample")->FileName, "sample.amr");
  EXPECT_EQ(form.find("sample")->ContentType, "application/octet-string");
}

// A part with no bytes between its head and the next delimiter still yields a field, with an empty
// Value. A name that was never sent yields nullptr from find instead.
TEST(MultipartForm, EmptyValuesAndAnEmptySampleAreFields) {
  MultipartForm form;
  ASSERT_EQ(parseMultipartForm(clientForm({{"deviceId", ""}, {"sample", ""}}), kBoundary, FormLimits{}, form), "");
  ASSERT_NE(form.find("deviceId"), nullptr);
  EXPECT_EQ(form.find("deviceId")->Value, "");
  ASSERT_NE(form.find("sample"), nullptr);
  EXPECT_EQ(form.find("sample")->Value, "");
}

// The parser ignores text before the first delimiter and after the closing one, and allows spaces
// between a delimiter and its CRLF. It matches header names and the form-data token without regard
// to case, and accepts a name quoted or bare.
TEST(MultipartForm, AcceptsAPreambleQuotedNamesAndPaddingAfterTheDelimiter) {
  const std::string b = kBoundary;
  const std::string body = "preamble text\r\n--" + b + "  \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" +
                           b + "\r\ncontent-disposition: FORM-DATA; name=b\r\n\r\n2\r\n--" + b + "--\r\nepilogue";
  MultipartForm form;
  ASSERT_EQ(parseMultipartForm(body, b, FormLimits{}, form), "");
  EXPECT_EQ(form.find("a")->Value, "1");
  EXPECT_EQ(form.find("b")->Value, "2");
}

// Each body below breaks one rule and must produce a nonempty error. The last one pads a single
// head line to 2000 bytes, which the default FormLimits refuse.
TEST(MultipartForm, RefusesMalformedBodies) {
  const std::string b = kBoundary;
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nv";
  struct Case {
    const char* What;
    std::string Body;
  };
  const Case cases[] = {
      {"no delimiter at all", "just text"},
      {"no closing delimiter", "--" + b + "\r\n" + part},
      {"a field given twice", clientForm({{"a", "1"}, {"a", "2"}})},
      {"a part without a name", "--" + b + "\r\nContent-Disposition: form-data\r\n\r\nv\r\n--" + b + "--"},
      {"a part with an empty name", "--" + b + "\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--" + b + "--"},
      {"a part that is not form data", "--" + b + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--" + b + "--"},
      {"a part without a head", "--" + b + "\r\n\r\nv\r\n--" + b + "--"},
      {"an unterminated head", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\nv"},
      {"a header line without a colon", "--" + b + "\r\nContent-Disposition form-data\r\n\r\nv\r\n--" + b + "--"},
      {"a head starting with a continuation", "--" + b + "\r\n\tname=\"a\"\r\n\r\nv\r\n--" + b + "--"},
      {"an unclosed quote", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--" + b + "--"},
      {"garbage after the delimiter", "--" + b + "xyz\r\n" + part + "\r\n--" + b + "--"},
      {"an oversized head", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " +
                                std::string(2000, 'p') + "\r\n\r\nv\r\n--" + b + "--"},
  };
  for (const Case& c : cases) {
    // A fresh form for each case, so no earlier case's fields carry over.
    MultipartForm form;
    EXPECT_NE(parseMultipartForm(c.Body, b, FormLimits{}, form), "") << c.What;
  }
}

// With the default FormLimits, 17 fields are refused and 16 accepted. The names f0 to f16 are all
// distinct, so only the count can cause the refusal.
TEST(MultipartForm, RefusesMoreFieldsThanTheLimit) {
  Fields many;
  for (int i = 0; i < 17; ++i) many.push_back({std::string(1, 'f') + std::to_string(i), "v"});
  MultipartForm form;
  EXPECT_NE(parseMultipartForm(clientForm(many), kBoundary, FormLimits{}, form), "");
  many.pop_back();
  EXPECT_EQ(parseMultipartForm(clientForm(many), kBoundary, FormLimits{}, form), "");
}

// formBoundary takes the boundary parameter only from a multipart/form-data type, matched without
// regard to case, and strips any quotes. It yields nothing when the parameter is missing or empty,
// holds a control character, or ends in a space.
TEST(MultipartForm, FindsTheBoundaryOfAFormContentTypeOnly) {
  struct Case {
    const char* ContentType;
    const char* Boundary;  // nullptr: none
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=1A2B3C4D_Synapse_boundary", "1A2B3C4D_Synapse_boundary"},
      {"Multipart/Form-Data; charset=x; boundary=\"a b'c\"", "a b'c"},
      {"multipart/form-data;boundary=xyz", "xyz"},
      {"multipart/form-data", nullptr},
      {"multipart/form-data; boundary=", nullptr},
      {"multipart/mixed; boundary=xyz", nullptr},
      {"text/plain", nullptr},
      {"", nullptr},
      {"multipart/form-data; boundary=bad\x01char", nullptr},
      {"multipart/form-data; boundary=\"ends with space \"", nullptr},
  };
  for (const Case& c : cases) {
    auto b = formBoundary(c.ContentType);
    if (c.Boundary == nullptr) {
      EXPECT_FALSE(b.has_value()) << c.ContentType;
    } else {
      ASSERT_TRUE(b.has_value()) << c.ContentType;
      EXPECT_EQ(*b, c.Boundary);
    }
  }
  // The multipart standard caps a boundary at 70 characters, so 71 is refused.
  EXPECT_FALSE(formBoundary("multipart/form-data; boundary=" + std::string(71, 'x')).has_value());
}

}  // namespace
}  // namespace zuk::recog::test
