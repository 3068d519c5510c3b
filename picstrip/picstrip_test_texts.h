// The console texts picstrip's tests expect, byte for byte, shared by the
// in-process, end-to-end and hostile-input tests.
#pragma once

#include <string>

namespace picstriptest {

const std::string title =
    "PICSTRIP - TI-82 picture file stripper\r\n"
    "part of calckit, the TI-82/83/83 Plus developer's kit\r\n\r\n";
const std::string usage =
    "Usage : \r\n\r\nPICSTRIP Infile.82I Outfile.DAT\r\n"
    "   INFILE.82I  - ti-82 picture file, 830 bytes\r\n"
    "   OUTFILE.DAT - output file, 756 bytes\r\n";

}  // namespace picstriptest
