#include <gtest/gtest.h>

#include <string>

#include "Loading/Sniffing.h"

namespace {
using namespace Oskeldar::Brevanta::Browser;
using namespace std::string_literals;

TEST(MimeEssence, Rows) {
    const std::pair<std::string, std::string> rows[] = {
        {"text/html; charset=utf-8", "text/html"},
        {" \ttext/html\t ;x", "text/html"},
        {"Text/HTML", "Text/HTML"},
        {"   ", ""},
        {"text", ""},
        {"/html", ""},
        {"text/", ""},
        {"text/html other", ""},
        {"text/html/x", ""},
        {"", ""},
        {"a/b", "a/b"},
        {"a b/c", "a b/c"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(MimeEssence(in), want) << in;
}

TEST(ContentTypeCharset, Rows) {
    const std::pair<std::string, std::string> rows[] = {
        {"text/html; charset=\"utf-8\"", "utf-8"},
        {"text/html;CHARSET=Shift_JIS", "Shift_JIS"},
        {"text/html", ""},
        {"text/html; format=flowed; charset=koi8-r", "koi8-r"},
        {"text/html; charset = utf-8", ""},
        {"text/html; charset=", ""},
        {"text/html; charset=\"", "\""},
        {"text/html; charset=\"\"", ""},
        {"text/html; charset=a; charset=b", "a"},
        {"charset=x", ""},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(ContentTypeCharset(in), want) << in;
}

TEST(SniffUnknownType, Table) {
    const std::pair<std::string, std::string> rows[] = {
        {"  <html>", "text/html"},
        {"<!--x", "text/html"},
        {"\n\t<!--", "text/html"},
        {"<htmlx>", "text/plain"},
        {"<html", "text/plain"},  // nothing after the tag within the header
        {"<HtMl >", "text/html"},
        {"<!doctype html>", "text/html"},
        {"<p>hi", "text/html"},
        {"<pre>", "text/plain"},
        {"<a href=x>", "text/html"},
        {"<br>", "text/html"},
        {"<b>", "text/html"},
        {"%PDF-1.7", "application/pdf"},
        {" %PDF-1.7", "text/plain"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"<?xml version", "text/xml"},
        {"\xFE\xFF\x00h", "text/plain"},
        {"\xEF\xBB\xBFhi", "text/plain"},
        {"\x00\x00\x01\x00rest"s, "image/x-icon"},
        {"BM....", "image/bmp"},
        {"GIF89a", "image/gif"},
        {"GIF87a..", "image/gif"},
        {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"PK\x03\x04", "application/zip"},
        {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
        {"7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
        {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\x00\x00\x00WEBPVX"s, "application/octet-stream"},
        {"\x00\x01\x02"s, "application/octet-stream"},
        {"\x1B", "text/plain"},
        {"\x1C", "application/octet-stream"},
        {"\x0C\x0D", "text/plain"},
        {"", "text/plain"},
        {"plain words", "text/plain"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(SniffUnknownType(in), want) << in;
    // Only the first 1445 bytes count.
    std::string late = std::string(1445, 'a') + '\x01';
    EXPECT_EQ(SniffUnknownType(late), "text/plain");
    std::string early = std::string(1444, 'a') + '\x01';
    EXPECT_EQ(SniffUnknownType(early), "application/octet-stream");
    std::string spaced = std::string(1440, ' ') + "<html>";
    EXPECT_EQ(SniffUnknownType(spaced), "text/plain");  // '>' falls outside the header
}

TEST(ClassifyDocument, Rows) {
    auto a = ClassifyDocument("TEXT/HTML; charset=utf-8", "x");
    EXPECT_EQ(a.type, "text/html");
    EXPECT_TRUE(a.is_html);
    EXPECT_FALSE(a.sniffed);
    auto b = ClassifyDocument("text/xml", "<html>");
    EXPECT_FALSE(b.is_html || b.is_text);
    auto c = ClassifyDocument("application/octet-stream", "<html>");
    EXPECT_EQ(c.type, "application/octet-stream");
    EXPECT_FALSE(c.sniffed);
    auto d = ClassifyDocument("*/*", "\x89PNG\r\n\x1a\n"s);
    EXPECT_EQ(d.type, "image/png");
    EXPECT_TRUE(d.sniffed);
    auto e = ClassifyDocument("", "hello");
    EXPECT_EQ(e.type, "text/plain");
    EXPECT_TRUE(e.sniffed && e.is_text);
    auto f = ClassifyDocument("Application/JSON", "{}");
    EXPECT_TRUE(f.is_text);
    auto g = ClassifyDocument("unknown/unknown", "<body>");
    EXPECT_TRUE(g.is_html && g.sniffed);
    auto h = ClassifyDocument("application/xhtml+xml", "");
    EXPECT_TRUE(h.is_html);
}

TEST(IsDocumentType, Rows) {
    EXPECT_TRUE(IsDocumentType("TEXT/PLAIN"));
    EXPECT_FALSE(IsDocumentType("image/png"));
    EXPECT_TRUE(IsDocumentType(""));
    EXPECT_TRUE(IsDocumentType("garbage"));
    EXPECT_TRUE(IsDocumentType("Unknown/Unknown"));
    EXPECT_TRUE(IsDocumentType("text/html; charset=utf-8"));
    EXPECT_TRUE(IsDocumentType("application/javascript"));
    EXPECT_FALSE(IsDocumentType("application/pdf"));
    EXPECT_FALSE(IsDocumentType("text/xml"));
}

}  // namespace
