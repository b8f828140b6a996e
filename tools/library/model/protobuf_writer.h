// The protocol buffers wire format for the few field kinds a message of the
// ONNX export needs: varints, length-delimited bytes and nested messages, and
// packed repeated floats and integers.
#ifndef SORVEX_PROTOBUF_WRITER_H
#define SORVEX_PROTOBUF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sorvex {

// One message's encoded fields, appended in the order written.
class ProtoWriter {
 public:
  // A varint field: an int32, int64 or enum value (negative values take ten
  // bytes, as the format's int types have them).
  void integer(int field, int64_t v);
  // A length-delimited field: a string or bytes.
  void bytes(int field, const std::string &s);
  // A nested message, moved in: its bytes go after the field's tag and length.
  void message(int field, ProtoWriter &&m);
  // A float field (fixed 32 bits, little-endian).
  void single(int field, float v);
  // A repeated float field, packed: n floats little-endian in one record.
  void floats(int field, const float *v, size_t n);
  // A repeated int64 field, packed: n varints in one record.
  void integers(int field, const int64_t *v, size_t n);

  const std::string &encoded() const { return out; }
  // The bytes, moved out: the writer is left empty.
  std::string release() { return std::move(out); }
  size_t size() const { return out.size(); }

 private:
  void tag(int field, int wire_type);
  void varint(uint64_t v);

  std::string out;
};

}  // namespace sorvex

#endif
