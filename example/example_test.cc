// The worked example end to end: build.sh takes the assets along the road
// with the real tools (sox, the kit's programs, binutils-z80), libtifiles
// reads the program file back, and the image it holds runs on the z80ex
// emulator at the TI-83 Plus program origin, its system calls trapped.
// What the program did is checked byte for byte: the decoded level, the
// graph buffer when it is copied to the screen, and every write to the
// link port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "runprog.h"
#include "toolchain.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

// The lines of the README's blocks fenced with FENCE (```sh, ```bat), in
// the sections whose heading begins with SECTION (every section when empty).
std::vector<std::string> readmeblocks(const std::string& fence, const std::string& section) {
  std::vector<std::string> commands;
  bool inside = section.empty(), block = false;
  for (const std::string& line :
       lines(testsupport::readfile(toolchain::sourcedir() + "/README.md"))) {
    if (!section.empty() && line.rfind("## ", 0) == 0) inside = line.rfind(section, 0) == 0;
    if (!inside) continue;
    if (line == fence || (block && line == "```")) {
      block = !block;
    } else if (block) {
      commands.push_back(line);
    }
  }
  return commands;
}

// The command lines of the README's road: every ```sh block of its section.
std::vector<std::string> readmeroad() { return readmeblocks("```sh", "## The road"); }

// The lines of example/NAME between the line beginning with FROM and the
// one beginning with TO.
std::vector<std::string> marked(const std::string& name, const std::string& from,
                                const std::string& to) {
  std::vector<std::string> v;
  bool inside = false;
  for (const std::string& line :
       lines(testsupport::readfile(toolchain::sourcedir() + "/example/" + name))) {
    if (line.rfind(to, 0) == 0) break;
    if (inside) v.push_back(line);
    if (line.rfind(from, 0) == 0) inside = true;
  }
  return v;
}

// The command lines of build.sh, between its two marks.
std::vector<std::string> scriptroad() {
  return marked("build.sh", "# The road, as the README gives it", "# The end of the road");
}

// The command lines of the README's road on Windows: its ```bat blocks.
std::vector<std::string> readmewindowsroad() { return readmeblocks("```bat", ""); }

// The command lines of road.cmd's road, between its two marks, less the
// lines that only check a step (if, for, find).
std::vector<std::string> cmdroad() {
  std::vector<std::string> commands;
  for (std::string line :
       marked("road.cmd", "rem The road, as the README gives it", "rem The end of the road")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("if ", 0) != 0 && line.rfind("for ", 0) != 0 && line.rfind("find ", 0) != 0)
      commands.push_back(line);
  }
  return commands;
}

std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// A command line cut into words at blanks and at the shell's and cmd's
// operators; each word says whether a > or >> (of any stream) sends
// output to it.  Quotes are dropped.
struct word {
  std::string text;
  bool target = false;
};
std::vector<word> words(const std::string& line) {
  std::vector<word> v;
  std::string current;
  bool redirect = false, quoted = false;
  char quote = 0;
  auto end = [&] {
    if (!current.empty() || quoted) {
      v.push_back({current, redirect});
      redirect = false;
    }
    current.clear();
    quoted = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0; else current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      quoted = true;
    } else if (c == '>') {
      // "2>", "1>&2", ">>": the digits before it name a stream, not a file.
      if (!current.empty() && current.find_first_not_of("0123456789") == std::string::npos)
        current.clear();
      end();
      if (i + 1 < line.size() && line[i + 1] == '>') ++i;
      if (i + 1 < line.size() && line[i + 1] == '&') {   // onto another stream
        i += 2;
        while (i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
        continue;
      }
      redirect = true;
    } else if (c == ' ' || c == '\t' || c == '|' || c == '<' || c == ';' || c == '&' ||
               c == '(' || c == ')') {
      end();
    } else {
      current += c;
    }
  }
  end();
  return v;
}

// What is wrong with the command line where file names ignore case: a
// redirection onto a name that another word of the line names too (the
// shell or cmd empties that file before the command reads it), or onto
// one of the files already there.
std::string casefoldclash(const std::string& line, const std::set<std::string>& present = {}) {
  const std::vector<word> ws = words(line);
  for (size_t i = 0; i < ws.size(); ++i) {
    if (!ws[i].target) continue;
    for (size_t j = 0; j < ws.size(); ++j)
      if (j != i && folded(ws[j].text) == folded(ws[i].text))
        return "'" + line + "' sends its output onto " + ws[j].text + ", which it names";
    for (const std::string& f : present)
      if (folded(f) == folded(ws[i].text))
        return "'" + line + "' sends its output onto " + f + ", which is there already";
  }
  return {};
}

}  // namespace

// The README tells the road with exactly the commands the example runs,
// in the same order.
TEST(Example, ReadmeGivesTheCommandsOfTheRoad) {
  const std::vector<std::string> script = scriptroad();
  ASSERT_GE(script.size(), 12u);
  EXPECT_EQ(readmeroad(), script);
}

// The README's Windows road is road.cmd's, command for command.
// build.sh turns the sprite listing's binary literals into the assembler's
// with sed: the pattern is the tests' own, and sed reads it as they do.
TEST(Example, RoadRewritesBinaryLiteralsAsTheTestsDo) {
  std::string sed;
  for (const std::string& command : scriptroad()) {
    if (command.rfind("sed ", 0) != 0) continue;
    EXPECT_EQ(sed, "") << "a second sed line: " << command;
    sed = command;
  }
  EXPECT_EQ(sed, std::string("sed -E 's/") + testsupport::binaryliteral + "/0b\\1/g' ship.asm > ship.s");
  const std::string listing =
      " .db 00000001b,10000000b\r\n"
      "  .db 0101010b, 010101011b, x01010101b, $1B\n"
      "110101010b 11110000b\r\n";
  ASSERT_NE(testsupport::rewritebinary(listing), listing);
  auto r = toolchain::shell(sed, {{"ship.asm", listing}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files["ship.s"], testsupport::rewritebinary(listing)) << testsupport::show(r.files["ship.s"]);
}

TEST(Example, ReadmeGivesTheCommandsOfTheWindowsRoad) {
  const std::vector<std::string> script = cmdroad();
  ASSERT_GE(script.size(), 9u);
  EXPECT_EQ(readmewindowsroad(), script);
  for (const std::string& line : script) {
    // cmd hands a blank before | on to the program, as part of the name.
    EXPECT_EQ(line.find(" |"), std::string::npos) << line;
  }
}

// The check itself: the shapes of the mistake it is there for, and the
// commands that are not one.
TEST(Example, CaseFoldCheckFindsARedirectOntoAnInput) {
  const struct {
    std::string line;
    bool clash;
  } cases[] = {
      {"pbmplain ship.pbm > SHIP.PBM", true},
      {"pbmplain < Ship.pbm >> SHIP.PBM", true},
      {"echo SHIP.PBM| spritegen t > ship.pbm", true},
      {"sed -E 's/x/y/' \"ship.asm\" > SHIP.ASM", true},
      {"tool a.dat 2>A.DAT", true},
      {"pbmplain ship.pbm SHIP.PBM", false},
      {"echo SHIP.PBM | spritegen t > ship.asm", false},
      {"echo beep.wav | sndpack > /dev/null", false},
      {"spritegen t < names.txt > sprites.asm 2> console.txt", false},
      {"tool ship.pbm 2>&1 > out.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!casefoldclash(c.line).empty(), c.clash) << c.line;
  EXPECT_NE(casefoldclash("echo x > Level.Dat", {"level.dat"}), "");
  EXPECT_EQ(casefoldclash("echo x > level.asm", {"level.dat"}), "");
}

// No command the kit gives people sends its output onto a name that is
// one of its inputs where file names ignore case (Windows, macOS): the
// README's and HACKING's, build.sh's and road.cmd's, every manual page's
// examples and every program's usage text.
TEST(Example, NoCommandRedirectsOntoAnInputWhereNamesIgnoreCase) {
  const std::string src = toolchain::sourcedir();
  std::vector<std::string> commands;
  // Fenced blocks, and indented blocks that are not C++ (no line of them
  // ends in ';', '{' or '}').
  for (const char* doc : {"/README.md", "/HACKING.md"}) {
    bool fenced = false;
    std::vector<std::string> indented;
    bool code = false;
    auto endblock = [&] {
      if (!code) commands.insert(commands.end(), indented.begin(), indented.end());
      indented.clear();
      code = false;
    };
    for (const std::string& line : lines(testsupport::readfile(src + doc))) {
      if (line.rfind("```", 0) == 0) {
        fenced = !fenced;
      } else if (fenced) {
        commands.push_back(line);
      } else if (line.rfind("    ", 0) == 0) {
        indented.push_back(line);
        code = code || line.back() == ';' || line.back() == '{' || line.back() == '}';
      } else {
        endblock();
      }
    }
    endblock();
  }
  for (const char* f : {"/example/build.sh", "/example/road.cmd"})
    for (const std::string& line : lines(testsupport::readfile(src + f))) commands.push_back(line);
  for (const std::string& tool : toolchain::kittools()) {
    for (const std::string& line :
         lines(testsupport::readfile(src + "/" + tool + "/" + tool + ".1")))
      if (line.rfind("$ ", 0) == 0) commands.push_back(line.substr(2));
    if (toolchain::havekitprogram(tool)) {
      const testsupport::progresult help = testsupport::run(tool, {"--help"});
      for (const std::string& line : lines(help.out))
        if (line.find("sage:") != std::string::npos) commands.push_back(line);
    }
  }
  ASSERT_GT(commands.size(), 50u);
  for (const std::string& line : commands) EXPECT_EQ(casefoldclash(line), "");
}

// The README's road run a command at a time in one folder, as a user
// types it: no command sends its output onto a file that is there already
// under any case of its name (an asset, or what an earlier step made).
TEST(Example, RoadStepsWriteOnlyNewNamesWhereNamesIgnoreCase) {
  KIT_REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  for (const char* tool : {"pbmplain", "spritegen", "sndpack", "nibpak", "rawprog", "pkgobj"})
    REQUIRE_KIT_PROGRAM(tool);
  const std::string src = toolchain::sourcedir();
  testsupport::tempdir dir;
  for (const char* f : {"ship.pbm", "level.dat", "road.z80"})
    testsupport::writefile(dir.path() + "/" + f, testsupport::readfile(src + "/example/" + f));
  const std::vector<std::string> road = readmeroad();
  ASSERT_GE(road.size(), 12u);
  for (const std::string& line : road) {
    std::set<std::string> present;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      present.insert(e.path().filename().string());
    EXPECT_EQ(casefoldclash(line, present), "");
    // Single quotes in the line stay as they are: it goes to sh through a file.
    testsupport::writefile(dir.path() + "/.step", line + "\n");
    const std::string command = "cd '" + dir.path() + "' && PATH='" + testsupport::bindir() +
                                "':\"$PATH\" Z80='" + src + "/nibpak/z80' sh .step >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << line;
    std::filesystem::remove(dir.path() + "/.step");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/ROAD.8xp"));
}

// The drawing loop counts 12 tiles and one line feed a line: the level
// keeps 8 lines of 12 tiles ended by LF alone, never CR LF.
TEST(Example, LevelHasLineFeedsAlone) {
  const std::string level = testsupport::readfile(toolchain::sourcedir() + "/example/level.dat");
  ASSERT_EQ(level.size(), 8u * 13u);
  EXPECT_EQ(level.find('\r'), std::string::npos);
  for (std::size_t row = 0; row < 8; ++row) EXPECT_EQ(level[row * 13 + 12], '\n') << row;
}

#ifdef EXAMPLE_NO_Z80EX

TEST(Example, EmulatorLibraryIsInstalled) {
  KIT_REQUIRE(false, "libz80ex was not found when the build was configured; install the "
                     "Debian package libz80ex-dev");
}

#else

#include <unistd.h>

#include <regex>
#include <sstream>

#include "z80harness.h"

using testsupport::readfile;
using testsupport::progjob;
using testsupport::progresult;
using testsupport::show;

namespace {

// The TI-83 Plus memory the program works in.
constexpr uint16_t loadaddr = 0x9D93;      // where the calculator puts the program
constexpr uint16_t runaddr = 0x9D95;       // where it starts it, past the two tokens
constexpr uint16_t plotsscreen = 0x9340;   // the graph buffer, 768 bytes
constexpr uint16_t appbackupscreen = 0x9872;
constexpr uint16_t flags = 0x89F0;         // IY while a program runs
constexpr unsigned interruptperiod = 3000;

// The system calls the program makes: bcall is RST 28h with the entry
// point in the two bytes after it.  A stand-in for the system at $0028
// hands the test whether interrupts are on and the entry point, through
// three ports, and returns the call's result in A.
enum class systemcall { ClrLCDFull, GrBufCpy, GetKey };
const std::map<uint16_t, systemcall> entrypoints = {
    {0x4540, systemcall::ClrLCDFull},
    {0x486A, systemcall::GrBufCpy},
    {0x4972, systemcall::GetKey},
};
constexpr uint8_t interruptsport = 0xFD, entrylowport = 0xFE, entryhighport = 0xFF;
constexpr uint8_t enterkey = 0x05;   // the key _GetKey reports

const nibpakz80::bytes rst28 = {0xC3, 0x00, 0x01};   // jp $0100
const nibpakz80::bytes bcallstub = {
    0xE3,                  // $0100 ex (sp),hl      HL = the inline entry point
    0xF5,                  //       push af
    0xED, 0x57,            //       ld a,i          P/V = IFF2
    0xEA, 0x0F, 0x01,      //       jp pe,on
    0xED, 0x57,            //       ld a,i          again: an interrupt taken right
    0xEA, 0x0F, 0x01,      //       jp pe,on        after the first clears P/V
    0xAF,                  //       xor a           interrupts off
    0x18, 0x02,            //       jr report
    0x3E, 0x01,            // $010F on: ld a,1
    0xD3, interruptsport,  // $0111 report: out ($FD),a
    0x7E,                  //       ld a,(hl)
    0xD3, entrylowport,    //       out ($FE),a
    0x23,                  //       inc hl
    0x7E,                  //       ld a,(hl)
    0xD3, entryhighport,   //       out ($FF),a     the test makes the call here
    0x23,                  //       inc hl          past the entry point
    0xF1,                  //       pop af
    0xE3,                  //       ex (sp),hl      return there, the caller's HL back
    0xDB, entryhighport,   //       in a,($FF)      the call's result
    0xC9,                  //       ret
};

// What the program did.
struct trace {
  std::vector<systemcall> calls;
  std::vector<uint8_t> link;            // every value written to port 0
  std::vector<size_t> linkbefore;       // link writes made before each call
  std::string screen;                   // the graph buffer at _GrBufCpy
  std::vector<std::string> strange;     // unknown calls and ports
};

std::string hex4(unsigned v) {
  char buf[8];
  snprintf(buf, sizeof buf, "$%04X", v & 0xFFFF);
  return buf;
}

nibpakz80::runresult runprogram(const std::string& image, nibpakz80::machine& m, trace& t) {
  uint8_t entrylow = 0;
  uint8_t result = 0;
  bool interrupts = false;
  m.portout = [&](uint16_t port, uint8_t value) {
    switch (port & 0xFF) {
      case 0x00:
        t.link.push_back(value);
        break;
      case interruptsport:
        interrupts = value != 0;
        break;
      case entrylowport:
        entrylow = value;
        break;
      case entryhighport: {
        const uint16_t entry = static_cast<uint16_t>(value << 8 | entrylow);
        auto it = entrypoints.find(entry);
        result = 0;
        if (it == entrypoints.end()) {
          t.strange.push_back("bcall " + hex4(entry));
          break;
        }
        t.calls.push_back(it->second);
        t.linkbefore.push_back(t.link.size());
        if (it->second == systemcall::GrBufCpy)
          t.screen.assign(m.mem.begin() + plotsscreen, m.mem.begin() + plotsscreen + 768);
        // _GetKey waits for the keyboard interrupt: with interrupts off the
        // calculator would hang there.
        if (it->second == systemcall::GetKey) {
          result = enterkey;
          if (!interrupts) t.strange.push_back("_GetKey with interrupts off");
        }
        break;
      }
      default:
        t.strange.push_back("out " + hex4(port & 0xFF));
    }
  };
  m.portin = [&](uint16_t port) -> uint8_t {
    if ((port & 0xFF) == entryhighport) return result;
    t.strange.push_back("in " + hex4(port & 0xFF));
    return 0xFF;
  };
  // Junk everywhere, so that nothing can rely on cleared memory.
  uint32_t s = 0x13579BDFu;
  for (auto& b : m.mem) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  m.load(0x0028, rst28);
  m.load(0x0100, bcallstub);
  m.load(loadaddr, nibpakz80::bytes(image.begin(), image.end()));
  nibpakz80::regs in;
  in.iy = flags;
  return m.call(runaddr, in, interruptperiod, 50000000);
}

// A plain PBM as a person writes it: magic, comment lines, width, height,
// one digit per pixel.
struct pixels {
  int width = 0, height = 0;
  std::vector<int> bits;
};
pixels readpbm(const std::string& text) {
  pixels p;
  std::istringstream in(text);
  std::string magic, line;
  in >> magic;
  EXPECT_EQ(magic, "P1");
  while (in >> std::ws && in.peek() == '#') std::getline(in, line);
  in >> p.width >> p.height;
  char c;
  while (in.get(c))
    if (c == '0' || c == '1') p.bits.push_back(c - '0');
  EXPECT_EQ(p.bits.size(), static_cast<size_t>(p.width * p.height));
  return p;
}

// A number the program's source sets with ".equ".
int equate(const std::string& source, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(source, m, std::regex("\n" + name + "\\s+\\.equ\\s+([0-9]+)\\s")))
    return -1;
  return std::stoi(m[1]);
}

// The graph buffer the program must show: a solid 8 x 8 block for every
// '#' of the level (8 lines of 12 tiles), the ship ORed in at its place.
std::string wantedscreen(const std::string& level, const pixels& ship, int col, int row) {
  std::string screen(768, '\0');
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 12; ++x)
      if (level[static_cast<size_t>((y / 8) * 13 + x)] == '#') screen[y * 12 + x] = '\xFF';
  for (int y = 0; y < ship.height; ++y)
    for (int x = 0; x < ship.width; ++x)
      if (ship.bits[static_cast<size_t>(y * ship.width + x)])
        screen[(row + y) * 12 + col + x / 8] |= static_cast<char>(0x80 >> (x % 8));
  return screen;
}

// The link port writes the sound must give: a sample of 128 or more pulls
// both lines (3), a smaller one releases them (0), for every sample that
// sndpack packs (from byte 60 on, whole bytes of eight); then the lines
// are released.
std::vector<uint8_t> wantedlink(const std::string& wav) {
  std::vector<uint8_t> v;
  const size_t packed = wav.size() < 60 ? 0 : (wav.size() - 60) / 8;
  for (size_t i = 0; i < packed * 8; ++i)
    v.push_back(static_cast<unsigned char>(wav[60 + i]) >= 128 ? 3 : 0);
  v.push_back(0);
  return v;
}

nibpakz80::bytes frompairs(const std::string& pairs) {
  nibpakz80::bytes b;
  std::istringstream in(pairs);
  std::string pair;
  while (in >> pair) b.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return b;
}

}  // namespace

namespace {
void checkprogramruns(const std::string& datapairs, const std::string& beepwav);
}  // namespace

TEST(Example, RoadBuildsAProgramThatRunsOnTheEmulator) {
  KIT_REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  REQUIRE_TIFCHECK();
  for (const char* tool : {"pbmplain", "spritegen", "sndpack", "nibpak", "rawprog", "pkgobj"})
    REQUIRE_KIT_PROGRAM(tool);

  const std::string dir = toolchain::sourcedir() + "/example";
  progjob job;
  job.program = "/bin/sh";
  job.args = {dir + "/build.sh", testsupport::bindir(), "."};
  job.closedinput = true;
  progresult road = testsupport::run(job);
  ASSERT_EQ(road.status, 0) << road.out << road.err;
  EXPECT_NE(road.out.find("Done.\r\n"), std::string::npos) << road.out;

  // The image as linked, and as libtifiles reads it back from ROAD.8xp.
  const std::string image = road.files["ROAD.bin"];
  ASSERT_GT(image.size(), 2u);
  EXPECT_EQ(image.substr(0, 2), "\xBB\x6D");
  const std::string program = toolchain::le16(static_cast<unsigned>(image.size())) + image;
  auto plus = toolchain::tifcheck("ROAD.8xp", road.files["ROAD.8xp"]);
  ASSERT_EQ(plus.status, 0) << plus.err;
  EXPECT_EQ(plus.fields["model"], "TI83+");
  EXPECT_EQ(plus.fields["name"], "52 4F 41 44 00 00 00 00");   // ROAD
  EXPECT_EQ(plus.fields["type"], "06");                        // protected program
  EXPECT_EQ(plus.fields["data"], toolchain::hexpairs(program));
  // pkgobj's TI-82 file: its three marker bytes, then the same image.
  auto ti82 = toolchain::tifcheck("ROAD.82P", road.files["ROAD.82P"]);
  ASSERT_EQ(ti82.status, 0) << ti82.err;
  EXPECT_EQ(ti82.fields["model"], "TI82");
  EXPECT_EQ(ti82.fields["data"],
            toolchain::hexpairs(toolchain::le16(static_cast<unsigned>(image.size() + 3)) +
                                "\xD9" + std::string(1, '\0') + "\x20" + image));

  // The program that libtifiles found, run where the calculator runs it.
  ASSERT_EQ(frompairs(plus.fields["data"]).size(), program.size());
  checkprogramruns(plus.fields["data"], road.files["beep.wav"]);
}

// spasm-ng, the assembler of the Windows road: road-spasm.z80 with the
// listings as the kit wrote them gives the binutils road's program bytes,
// and spasm-ng's own ROAD.8xp runs as the kit's does.
TEST(Example, SpasmRoadGivesTheSameProgram) {
  std::string spasm;
  if (const char* e = getenv("KIT_SPASM"); e != nullptr && *e != '\0') {
    // A relative name is taken from the source tree, as .ci/run gives it.
    spasm = e[0] == '/' ? e : toolchain::sourcedir() + "/" + e;
    ASSERT_EQ(access(spasm.c_str(), X_OK), 0) << "KIT_SPASM names no program: " << spasm;
  } else {
    spasm = testsupport::findprogram("spasm");
    if (spasm.empty()) GTEST_SKIP() << "spasm-ng: no KIT_SPASM and no spasm on PATH";
  }
  KIT_REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  REQUIRE_TIFCHECK();
  for (const char* tool : {"pbmplain", "spritegen", "sndpack", "nibpak", "rawprog", "pkgobj"})
    REQUIRE_KIT_PROGRAM(tool);

  // The binutils road, then spasm-ng in a folder of its own with the
  // listings copied unchanged; #include finds them in the current folder
  // and the routines through -I.
  const std::string dir = toolchain::sourcedir() + "/example";
  progjob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              "sh \"$1\"/build.sh \"$2\" . > /dev/null && mkdir spasm && cd spasm && "
              "cp ../level.asm ../ship.asm ../beep.ASM \"$1\"/road-spasm.z80 . && "
              "\"$3\" -I \"$1\"/../nibpak/z80 road-spasm.z80 ROAD.bin > bin.txt && "
              "\"$3\" -I \"$1\"/../nibpak/z80 road-spasm.z80 ROAD.8xp > 8xp.txt",
              "sh", dir, testsupport::bindir(), spasm};
  job.closedinput = true;
  progresult road = testsupport::run(job);
  ASSERT_EQ(road.status, 0) << road.out << road.err;
  // spasm-ng's status says nothing: its messages do.
  for (const char* log : {"spasm/bin.txt", "spasm/8xp.txt"}) {
    const std::string said = road.files[log];
    EXPECT_NE(said.find("Assembly time"), std::string::npos) << log << ": " << said;
    for (const char* bad : {"error", "warning", "Error", "Warning"})
      EXPECT_EQ(said.find(bad), std::string::npos) << log << ": " << said;
  }
  EXPECT_EQ(road.files["spasm/ship.asm"], road.files["ship.asm"]);
  const std::string image = road.files["ROAD.bin"];
  ASSERT_GT(image.size(), 2u);
  EXPECT_EQ(toolchain::hexpairs(road.files["spasm/ROAD.bin"]), toolchain::hexpairs(image));

  auto plus = toolchain::tifcheck("ROAD.8xp", road.files["spasm/ROAD.8xp"]);
  ASSERT_EQ(plus.status, 0) << plus.err;
  EXPECT_EQ(plus.fields["model"], "TI83+");
  EXPECT_EQ(plus.fields["name"], "52 4F 41 44 00 00 00 00");   // ROAD
  EXPECT_EQ(plus.fields["data"],
            toolchain::hexpairs(toolchain::le16(static_cast<unsigned>(image.size())) + image));
  checkprogramruns(plus.fields["data"], road.files["beep.wav"]);
}

namespace {

// The program data libtifiles read from a program file (the size word,
// then the image), run on the emulator where the calculator runs it: the
// level it decodes, the screen it shows and the sound it plays, checked
// against the example's assets.
void checkprogramruns(const std::string& datapairs, const std::string& beepwav) {
  const std::string dir = toolchain::sourcedir() + "/example";
  const nibpakz80::bytes data = frompairs(datapairs);
  ASSERT_GT(data.size(), 2u);
  nibpakz80::machine m;
  trace t;
  const auto r = runprogram(std::string(data.begin() + 2, data.end()), m, t);
  ASSERT_TRUE(r.returned) << "the program did not return";
  EXPECT_EQ(r.sp, nibpakz80::machine::stacktop);
  EXPECT_EQ(r.out.iy, flags) << "IY belongs to the system";
  EXPECT_GT(r.interrupts, 0u);
  EXPECT_EQ(t.strange, std::vector<std::string>{});
  ASSERT_EQ(t.calls, (std::vector<systemcall>{systemcall::ClrLCDFull, systemcall::GrBufCpy,
                                           systemcall::GetKey}));

  // The level, decoded by the kit's Z80 routines, equals the original.
  const std::string level = readfile(dir + "/level.dat");
  ASSERT_EQ(level.size(), 104u);
  EXPECT_EQ(show(std::string(m.mem.begin() + appbackupscreen,
                             m.mem.begin() + appbackupscreen + level.size())),
            show(level));

  // The screen: the level's walls and the ship at its place.
  const std::string source = readfile(dir + "/road.z80");
  const int col = equate(source, "SHIP_COL"), row = equate(source, "SHIP_ROW");
  ASSERT_GE(col, 0);
  ASSERT_GE(row, 0);
  const pixels ship = readpbm(readfile(dir + "/ship.pbm"));
  EXPECT_EQ(toolchain::hexpairs(t.screen),
            toolchain::hexpairs(wantedscreen(level, ship, col, row)));

  // The sound on the link port, all of it between the screen copy and the
  // key, nothing before.
  const std::vector<uint8_t> link = wantedlink(beepwav);
  ASSERT_GT(link.size(), 100u);
  EXPECT_EQ(t.linkbefore, (std::vector<size_t>{0, 0, link.size()}));
  EXPECT_EQ(t.link, link);
}

}  // namespace

#endif
