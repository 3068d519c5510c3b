// The manual pages: one per program, in section 1, each with the sections a
// user looks for, rendered by man without a single warning.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::readfile;
using testsupport::run;

namespace {

// The page sits in a directory named after its tool: "nibpak" gives nibpak/nibpak.1 under the
// source directory.
std::string pagepath(const std::string& tool) {
  return toolchain::sourcedir() + "/" + tool + "/" + tool + ".1";
}

}  // namespace

TEST(ManPages, EachPageHasTheSections) {
  for (const auto& tool : toolchain::kittools()) {
    SCOPED_TRACE(tool);
    struct stat st;
    // ASSERT ends the whole test at the first missing page, so the tools after it go unchecked.
    ASSERT_EQ(stat(pagepath(tool).c_str(), &st), 0) << "no page " << pagepath(tool);
    const std::string page = readfile(pagepath(tool));
    std::string upper;
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char c : tool) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Searching backwards from position 0 can match only at the very start, so nothing, not even a
    // comment, may precede the title line.
    EXPECT_EQ(page.rfind(".TH " + upper + " 1 ", 0), 0u) << "title line";
    EXPECT_NE(page.find(".SH NAME\n" + tool + " \\- "), std::string::npos);
    // The line end in each string keeps a longer heading from matching.
    for (const char* section : {".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                                ".SH \"EXIT STATUS\"\n", ".SH FILES\n", ".SH EXAMPLES\n"}) {
      EXPECT_NE(page.find(section), std::string::npos) << "missing " << section;
    }
  }
}

TEST(ManPages, ManRendersEachPageWithoutWarnings) {
  KIT_REQUIRE_PROGRAM("man", "man-db");
  KIT_REQUIRE_PROGRAM("groff", "groff-base");
  const std::string man = toolchain::findprogram("man");
  for (const auto& tool : toolchain::kittools()) {
    SCOPED_TRACE(tool);
    // The fixed width keeps the rendering independent of the caller's terminal; -l formats this
    // very file instead of searching the installed pages.
    auto r = toolchain::runwith({"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"}, man,
                                {"--warnings", "-l", pagepath(tool)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "man warned about " << tool << ".1";
    // The rendered page carries the program's name and its sections.
    EXPECT_NE(r.out.find("NAME"), std::string::npos);
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
    EXPECT_NE(r.out.find(tool), std::string::npos);
  }
}

TEST(ManPages, ReadmeLinksEveryPage) {
  const std::string readme = readfile(toolchain::sourcedir() + "/README.md");
  for (const auto& tool : toolchain::kittools()) {
    // The parentheses make it a Markdown link target, so a bare mention of the path does not
    // count.
    EXPECT_NE(readme.find("(" + tool + "/" + tool + ".1)"), std::string::npos) << tool;
  }
}
