// The console texts picstrip's tests expect, byte for byte, and the
// picture files they feed it, shared by the in-process, end-to-end and
// hostile-input tests.
#pragma once

#include <cstddef>
#include <string>

namespace picstriptest {

const std::string title =
    "PICSTRIP - TI-82 picture file stripper\r\n"
    "part of calckit, the TI-82/83/83 Plus developer's kit\r\n\r\n";
const std::string usage =
    "Usage : \r\n\r\nPICSTRIP Infile.82I Outfile.DAT\r\n"
    "   INFILE.82I  - ti-82 picture file, 830 bytes\r\n"
    "   OUTFILE.DAT - output file, 756 bytes\r\n";

// 756 image bytes, none like its neighbours, so that a shifted range shows.
inline std::string testimage() {
  std::string image;
  for (int k = 0; k < 756; ++k) image += static_cast<char>(k % 12 == 0 ? 0x80 : (k * 7 + k / 256) & 0xFF);
  return image;
}

// A picture file as link software writes it around the image: the header
// with the signature, the variable entry (entry header length 11, or 13
// with the version and flags bytes of a TI-83 Plus file), variable length
// 758, the type id, the name Pic1, the length word 756, the image and the
// checksum.  830 bytes; 832 for a TI-83 Plus file.
inline std::string picturefile(const std::string& signature = "**TI82**", unsigned char typeid_ = 0x07,
                               const std::string& image = testimage()) {
  const bool plus = signature == "**TI83F*";
  std::string f = signature + "\x1a\x0a";
  f += '\0';
  f += std::string("picture for the tests").append(21, '\0');
  const std::size_t data = (plus ? 17 : 15) + 2 + image.size();
  f += static_cast<char>(data & 0xFF);
  f += static_cast<char>(data >> 8);
  f += std::string(plus ? "\x0d\x00" : "\x0b\x00", 2);
  f += std::string("\xf6\x02", 2);
  f += static_cast<char>(typeid_);
  f += std::string("\x60\x00\x00\x00\x00\x00\x00\x00", 8);
  if (plus) f += std::string("\x00\x00", 2);  // version, flags
  f += std::string("\xf6\x02", 2);
  f += static_cast<char>(image.size() & 0xFF);
  f += static_cast<char>(image.size() >> 8);
  f += image;
  unsigned sum = 0;
  for (std::size_t k = 55; k < f.size(); ++k) sum += static_cast<unsigned char>(f[k]);
  f += static_cast<char>(sum & 0xFF);
  f += static_cast<char>((sum >> 8) & 0xFF);
  return f;
}

// The warning for an input that is not a picture file: what it is, and
// the offsets copied all the same.
inline std::string notapicture(const std::string& name, const std::string& what,
                               const std::string& offsets = "72 to 827") {
  return "picstrip: warning: '" + name + "' is " + what + ": the bytes at offsets " + offsets +
         " are copied all the same\r\n";
}

}  // namespace picstriptest
