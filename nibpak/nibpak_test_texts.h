// Texts the nibpak tests expect, byte for byte, shared by the in-process
// and the end-to-end tests.
#pragma once

#include <string>

namespace nibpaktest {

// The listing of 48 alternating A and B, name ab_dat, one pass, aligned.
const std::string abdatlisting =
    "NIBPAKab_datPASSES: ;;NIBPAK data stream\n"
    "  .db 1 ;;number of passes of compressor.\n"
    "NIBPAKab_dat: ;;NIBPAK data stream\n"
    ";;Compression type is Aligned.\n"
    ";;First 2 bytes are original length of previous pass of ab_dat data\n"
    ";;Next 15 bytes is high frequency redefinition map\n"
    ";;chars:ABAAAAAAAAAAAAA\n"
    ";;The rest is compressed data.\n"
    "  .db  $30, $00, $41, $42, $41, $41, $41, $41\n"
    "  .db  $41, $41, $41, $41, $41, $41, $41, $41\n"
    "  .db  $41, $01, $01, $01, $01, $01, $01, $01\n"
    "  .db  $01, $01, $01, $01, $01, $01, $01, $01\n"
    "  .db  $01, $01, $01, $01, $01, $01, $01, $01\n"
    "  .db  $01\n"
    ";;Total data written was 44 bytes.\n"
    ";;NIBPAK of ab_dat data (48 to 44) 8.33% done. (Estimated 0.00%)\n"
    ";;end of NIBPAKab_dat data stream.\n";

const std::string abdatsummary =
    "Compression type is Aligned.\r\n"
    "Total data written was 44 bytes.\r\n"
    "NIBPAK of ab_dat data (48 to 44) 8.33% done. (Estimated 0.00%)\r\n";

}  // namespace nibpaktest
