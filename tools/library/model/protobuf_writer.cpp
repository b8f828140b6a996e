/*
 * Encodes fields by appending to one string, each as a tag followed by its payload. Where a
 * payload has a length, that length goes before it, so nested messages and packed integers are
 * encoded in a writer of their own first.
 */
#include "protobuf_writer.h"

#include <cstring>

namespace sorvex {

namespace {

enum WireType { kVarint = 0, kLengthDelimited = 2, kFixed32 = 5 };

}  // namespace

void ProtoWriter::varint(uint64_t v) {
  // Seven bits go out at a time, lowest first, the high bit marking that more follow: 300 becomes
  // AC 02.
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void ProtoWriter::tag(int field, int wire_type) {
  varint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wire_type));
}

void ProtoWriter::integer(int field, int64_t v) {
  tag(field, kVarint);
  varint(static_cast<uint64_t>(v));
}

void ProtoWriter::bytes(int field, const std::string &s) {
  tag(field, kLengthDelimited);
  varint(s.size());
  out += s;
}

void ProtoWriter::message(int field, ProtoWriter &&m) {
  tag(field, kLengthDelimited);
  varint(m.out.size());
  out += m.out;
  m.out = std::string();
}

void ProtoWriter::single(int field, float v) {
  tag(field, kFixed32);
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  for (int k = 0; k < 4; k++) out += static_cast<char>((b >> (8 * k)) & 0xff);
}

void ProtoWriter::floats(int field, const float *v, size_t n) {
  tag(field, kLengthDelimited);
  // The length counts bytes, not elements: 3 floats declare 12.
  varint(4 * static_cast<uint64_t>(n));
  out.reserve(out.size() + 4 * n);
  for (size_t i = 0; i < n; i++) {
    uint32_t b;
    std::memcpy(&b, &v[i], sizeof b);
    for (int k = 0; k < 4; k++) out += static_cast<char>((b >> (8 * k)) & 0xff);
  }
}

void ProtoWriter::integers(int field, const int64_t *v, size_t n) {
  // Varints differ in size, so their total is known only once they are encoded.
  ProtoWriter packed;
  for (size_t i = 0; i < n; i++) packed.varint(static_cast<uint64_t>(v[i]));
  bytes(field, packed.out);
}

}  // namespace sorvex
