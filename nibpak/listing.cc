/*
 * Turns a finished compressed stream into an assembler listing of labels, comments and .db rows,
 * or writes the bytes out raw. writeoutput does the listing in one pass: labels, the header's map
 * shown as characters, the data through printbyte, then the totals. Its summary lines go to both
 * the listing and standard error, so the two report the same figures.
 */
#include "listing.h"

namespace nibpak {

// Indexed by the cmpmode value, so the order here must follow that of cmpmodes.
const char* const cmpmodestrs[3] = {"Non Aligned Advanced", "Non Aligned Simple", "Aligned"};

namespace {

bool isalnumascii(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// Works in place and byte by byte: the length stays, and a character of two UTF-8 bytes becomes
// two underscores.
void reducename(std::string& name) {
  for (char& c : name) {
    if (!isalnumascii(static_cast<uint8_t>(c))) c = '_';
  }
}

// The caller's count places the byte in its row and must start at 0: counts 0 and 8 open a row
// with .db, count 7 ends one. The longest piece is 10 characters, which fits line.
void printbyte(textout& outfile, uint8_t b, int16_t& printbytecount) {
  static const char hex[] = "0123456789ABCDEF";
  char line[16];
  size_t n = 0;
  if (printbytecount % 8 == 0) {
    for (char c : {' ', ' ', '.', 'd', 'b', ' '}) line[n++] = c;
  } else {
    line[n++] = ',';
  }
  line[n++] = ' ';
  line[n++] = '$';
  line[n++] = hex[b >> 4];
  line[n++] = hex[b & 0x0F];
  if (printbytecount % 8 == 7) line[n++] = '\n';
  outfile.put(line, n);
  ++printbytecount;
}

void writeraw(textout& binfile, const uint8_t* data, int16_t datalen) {
  // A negative length cast to size_t would become huge, so it writes nothing, like zero.
  if (datalen > 0) binfile.put(reinterpret_cast<const char*>(data), static_cast<size_t>(datalen));
}

namespace {

// A summary line: a ";;" comment in the listing, then the same text on
// standard error.
void summaryline(textout& outfile, console& con, const std::string& line) {
  outfile.put(";;");
  outfile.put(line);
  con.put(console::standarderror, line);
}

}  // namespace

void writeoutput(textout& outfile, console& con, const std::string& name,
                 const uint8_t* data, int16_t datalen, const listingfacts& facts) {
  const char* nm = name.c_str();
  const char* modename =
      cmpmodestrs[facts.cmpmode >= 0 && facts.cmpmode <= 2 ? facts.cmpmode : 2];
  outfile.print("NIBPAK%sPASSES: ;;NIBPAK data stream\n", nm);
  outfile.print("  .db %d ;;number of passes of compressor.\n", facts.cmppasses);
  outfile.print("NIBPAK%s: ;;NIBPAK data stream\n", nm);
  summaryline(outfile, con, format("Compression type is %s.\n", modename));
  outfile.print(";;First 2 bytes are original length of previous pass of %s data\n", nm);
  outfile.put(";;Next 15 bytes is high frequency redefinition map\n;;chars:");
  std::string chars;
  for (int16_t p = 2; p < headersize; ++p) {
    // Data shorter than the header shows a '.' for each missing byte.
    const uint8_t c = p < datalen ? data[p] : 0;
    chars += isalnumascii(c) ? static_cast<char>(c) : '.';
  }
  chars += '\n';
  outfile.put(chars);
  outfile.put(";;The rest is compressed data.\n");
  int16_t printbytecount = 0;  // data bytes listed so far
  for (int16_t i = 0; i < datalen; ++i) printbyte(outfile, data[i], printbytecount);
  outfile.put("\n");

  const int written = printbytecount + listedextra;
  summaryline(outfile, con, format("Total data written was %d bytes.\n", written));

  // The saving actually achieved, in percent of the input.  An empty input
  // has no ratio; it counts as no saving at all.
  float realsave = 0.0f;
  // Guards the division. With 100 bytes in, a total of 75 gives 25 percent and 120 gives -20.
  if (facts.infilelen != 0) {
    realsave = static_cast<float>(100.0 - static_cast<double>(datalen + listedextra) * 100.0 /
                                              static_cast<double>(facts.infilelen));
  }
  summaryline(outfile, con,
              format("NIBPAK of %s data (%d to %d) %2.2f%% done. (Estimated %2.2f%%)\n", nm,
                     facts.infilelen, datalen + listedextra, static_cast<double>(realsave),
                     static_cast<double>(facts.percentsave)));
  if (realsave <= 0.0f)
    summaryline(outfile, con,
                "No bytes saved. Use no compression or another compression technique.\n");
  outfile.print(";;end of NIBPAK%s data stream.\n", nm);
}

}  // namespace nibpak
