/*
 * Writes a trained model as lines of text and reads it back, checking form and range line by line.
 * write_model puts a magic line with the version, six named fields, then one index:value line per
 * weight whose bits are not all zero. ModelReader expects the same lines in the same order:
 * read_header must run first, since it leaves the dimension and weight count that read_weights
 * relies on. Both advance the shared line and lineno and stop at the first defect; load_model
 * opens the file and runs the two in turn.
 */
#include "model_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "exit_status.h"
#include "file_kind.h"
#include "printable.h"

namespace {

const char kMagic[] = "sorvex-model";

// Tests the bits, not the value: -0.0f compares equal to 0, but its sign bit is set, so it counts
// as nonzero here.
bool nonzero_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b != 0;
}

// Appends the shortest text that reads back as exactly v.
template <class T>
void put_number(std::string &out, T v) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Parses the whole of s as a number; false when any of it is not.
template <class T>
bool whole_number(std::string_view s, T &v, std::errc &ec) {
  std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
  ec = r.ec;
  // from_chars succeeds on a leading part: '12x' yields 12 with the pointer at 'x', hence the test
  // for the end. ec goes out so that read_weights can tell a value out of range from text that is
  // no number.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// s as it may be quoted in a message.
std::string shown(std::string_view s) { return printable_cut(s.data(), s.size()); }

}  // namespace

bool is_finite(const Model &m) {
  if (!std::isfinite(m.bias) || !std::isfinite(m.lambda)) return false;
  const VFloat *w = m.weights;
  for (int i = 0; i < m.weights.size(); i++)
    if (!std::isfinite(w[i])) return false;
  return true;
}

bool write_model(std::FILE *f, const Model &m) {
  const VFloat *w = m.weights;
  int n = m.weights.size();
  long long nonzeros = 0;
  // Counted ahead because the header states the number before the weights. The loop below must
  // skip by the same test, or read_weights would find too few or too many lines.
  for (int i = 0; i < n; i++) nonzeros += nonzero_bits(w[i]);
  std::string out;
  out += kMagic;
  out += ' ' + std::to_string(kModelVersion) + "\nlambda ";
  put_number(out, m.lambda);
  out += "\nepochs " + std::to_string(m.epochs) + "\nexamples " + std::to_string(m.examples) +
         "\ndimension " + std::to_string(n) + "\nbias ";
  put_number(out, m.bias);
  out += "\nnonzeros " + std::to_string(nonzeros) + "\n";
  // A weight of -0 is written too: it reads back with its sign.
  for (int i = 0; i < n; i++) {
    if (!nonzero_bits(w[i])) continue;
    put_number(out, i);
    out += ':';
    put_number(out, w[i]);
    out += '\n';
    if (out.size() >= (1 << 16)) {
      if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return false;
      out.clear();
    }
  }
  // If the last flush emptied out, fwrite returns 0, which equals its size, and ferror decides. f
  // is not flushed here, so a late write error shows at the caller's flush or close.
  return std::fwrite(out.data(), 1, out.size(), f) == out.size() && !std::ferror(f);
}

Failure ModelReader::fail(const std::string &reason) const {
  return {exit_status::bad_model, name + ":" + std::to_string(lineno) + ": " + reason};
}

// Reads the next line into line; at the end of the data, or on a last line
// without its line end, sets the error: what was expected there is missing.
Failure ModelReader::next_line(const char *expected) {
  // Counted before reading, so an error names the line being read, even one that is absent.
  lineno++;
  if (!std::getline(in, line)) {
    if (in.bad()) return fail("read error");
    return fail(std::string("the file ends before ") + expected + " (cut short)");
  }
  // getline accepts a last line without its line end and sets eof. Without this test '3:0.125' cut
  // to '3:0.12' would pass as a valid weight.
  if (in.eof()) return fail("the line has no line end (the file is cut short)");
  return {};
}

Failure ModelReader::field(const char *key, std::string &value) {
  std::string what = std::string("the '") + key + "' line";
  if (Failure f = next_line(what.c_str())) return f;
  size_t k = std::strlen(key);
  // For 'bias 0.5' k is 4, the space is at 4 and the value starts at 5. The size test guards
  // line[k] and refuses a key with nothing after it.
  if (line.compare(0, k, key) != 0 || line.size() <= k + 1 || line[k] != ' ')
    return fail(std::string("expected '") + key + " <value>', found '" + shown(line) + "'");
  value = line.substr(k + 1);
  return {};
}

Failure ModelReader::read_header(Model &m) {
  // The first line does not go through next_line: an empty file gets its own message, and the line
  // end is tested after magic and version, so that a foreign file is named as such and not as cut
  // short.
  lineno++;
  if (!std::getline(in, line)) {
    if (in.bad()) return fail("read error");
    return fail("the file is empty, not a sorvex model");
  }
  std::string magic = std::string(kMagic) + " ";
  if (line.compare(0, magic.size(), magic) != 0)
    return fail("not a sorvex model file (its first line should be '" + magic +
                std::to_string(kModelVersion) + "')");
  std::string_view v = std::string_view(line).substr(magic.size());
  long long version;
  std::errc ec;
  if (!whole_number(v, version, ec)) return fail("bad format version '" + shown(v) + "'");
  if (version != kModelVersion)
    return fail("model format version " + std::string(v) +
                " is not supported (this program reads version " + std::to_string(kModelVersion) +
                ")");
  if (in.eof()) return fail("the line has no line end (the file is cut short)");

  std::string s;
  if (Failure f = field("lambda", s)) return f;
  if (!whole_number(std::string_view(s), m.lambda, ec) || !std::isfinite(m.lambda))
    return fail("lambda '" + shown(s) + "' is not a finite number");
  if (!(m.lambda > 0 && m.lambda < 1e4))
    return fail("lambda " + s + " is out of range (0 < lambda < 10000)");

  // Wider than int, so that 3000000000 is read and then refused by range before the cast.
  long long n;
  if (Failure f = field("epochs", s)) return f;
  if (!whole_number(std::string_view(s), n, ec) || n <= 0 || n >= 1000000)
    return fail("epochs '" + shown(s) + "' is not a whole number from 1 to 999999");
  m.epochs = static_cast<int>(n);

  if (Failure f = field("examples", s)) return f;
  if (!whole_number(std::string_view(s), n, ec) || n <= 0 || n > INT_MAX)
    return fail("examples '" + shown(s) + "' is not a whole number from 1 to 2147483647");
  m.examples = static_cast<int>(n);

  if (Failure f = field("dimension", s)) return f;
  if (!whole_number(std::string_view(s), n, ec) || n < 0 || n > INT_MAX)
    return fail("dimension '" + shown(s) + "' is not a whole number from 0 to 2147483647");
  dim = static_cast<int>(n);

  if (Failure f = field("bias", s)) return f;
  if (!whole_number(std::string_view(s), m.bias, ec) || !std::isfinite(m.bias))
    return fail("bias '" + shown(s) + "' is not a finite number");

  if (Failure f = field("nonzeros", s)) return f;
  if (!whole_number(std::string_view(s), nonzeros, ec) || nonzeros < 0)
    return fail("nonzeros '" + shown(s) + "' is not a whole number");
  // Indices must be below dim and strictly increasing, so there cannot be more weights than that.
  if (nonzeros > dim)
    return fail("nonzeros " + s + " is more than the dimension " + std::to_string(dim));
  return {};
}

Failure ModelReader::read_weights(Model &m) {
  FVector w(dim);
  VFloat *d = w;
  long long prev = -1;
  for (long long k = 0; k < nonzeros; k++) {
    std::string what = "weight " + std::to_string(k + 1) + " of " + std::to_string(nonzeros);
    if (Failure f = next_line(what.c_str())) return f;
    std::string_view l(line);
    size_t colon = l.find(':');
    if (colon == std::string_view::npos)
      return fail("expected index:value, found '" + shown(l) + "'");
    std::string_view is = l.substr(0, colon), vs = l.substr(colon + 1);
    long long i;
    std::errc ec;
    if (!whole_number(is, i, ec) || i < 0)
      return fail("index '" + shown(is) + "' is not a whole number from 0");
    if (i >= dim)
      return fail("index " + std::string(is) + " is not below the dimension " +
                  std::to_string(dim));
    if (i == prev) return fail("index " + std::string(is) + " is repeated");
    if (i < prev)
      return fail("index " + std::string(is) + " comes after index " + std::to_string(prev) +
                  " (indices must increase)");
    float v;
    // Parsed straight as float, the type written, so the shortest text gives back the same bits.
    // '1e50' sets result_out_of_range; 'inf' and 'nan' parse and are refused further down.
    if (!whole_number(vs, v, ec)) {
      if (ec == std::errc::result_out_of_range)
        return fail("value '" + shown(vs) + "' is beyond the range of a 32-bit float");
      return fail("value '" + shown(vs) + "' is not a number");
    }
    if (!std::isfinite(v)) return fail("value '" + shown(vs) + "' is not finite");
    d[i] = v;
    prev = i;
  }
  // Names the line after the last weight: 7 header lines and 2 weights make it 10.
  lineno++;
  if (in.peek() != std::char_traits<char>::eof())
    return fail("unexpected text after the last weight");
  if (in.bad()) return fail("read error");
  // Stored last, so a defect leaves m.weights as it was, though read_header may already have
  // changed the other fields.
  m.weights = w;
  return {};
}

Failure load_model(const std::string &path, Model &m) {
  // Tested first because some systems open a directory as a stream and fail on reading, which
  // would come out as a bad model instead of a usage failure.
  if (is_directory(path))
    return {exit_status::usage, "cannot open " + path + ": it is a directory"};
  std::ifstream f(path, std::ios::binary);
  if (!f) return {exit_status::usage, "cannot open " + path + ": " + std::strerror(errno)};
  ModelReader r(f, path);
  Failure bad = r.read_header(m);
  if (!bad) bad = r.read_weights(m);
  return bad;
}
