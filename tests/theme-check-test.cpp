// SPDX-License-Identifier: MIT
// --check as a theme's author meets it: one line per finding in the form
// compilers use (of the theme's files, its index.theme under the icon theme
// rules, its images against their directory's sizes), sorted by path, a
// summary per theme, status 1 for errors, and nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "images.h"
#include "run-tool.h"

namespace {

namespace fs = std::filesystem;

// An SVG document that the SVG library loads.
const std::string SVG = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>\n";
// An image of the 16-pixel directories of theme_index.
const std::string PNG = png_image(16, 16, true);
// An SVG document that the SVG library does not load, and what a check
// tells of it.
const std::string BROKEN_SVG = "<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>\n";
const std::string BROKEN_SVG_TEXT =
    ": warning: does not load as SVG: XML parse error: Error domain 1 code 77 on line 2 column 1 "
    "of data: Premature end of data in tag svg line 1\n";

// A theme whose one directory d is listed in its index, as a theme's should
// be; each case adds what it is about.
struct CheckedTheme : TempTheme {
  // The theme made here must give no finding of its own: the cases of EachFindingIsOneLine add one
  // defect to it and expect a single finding in the summary. Cases that need another index.theme
  // add it again under the same name and count its lines from 1, so they rely on the later text
  // taking the place of this one.
  CheckedTheme() {
    add("index.theme", theme_index({"d"}));
    add("d/fine.svg", SVG);
  }
  // An index.theme of [Icon Theme] with Name, Comment and the lines given,
  // then the groups given.
  void index(std::string_view theme_lines, std::string_view groups = "") const {
    add("index.theme", "[Icon Theme]\nName=Test\nComment=Test\n" + std::string(theme_lines) + "\n" +
                           std::string(groups));
  }
  // The index lists d with these keys in its group.
  void d_group(std::string_view keys) const { index("Directories=d", "[d]\n" + std::string(keys)); }
};

// Runs the check over a new theme for each row of the table and expects exactly two lines: the
// finding, and a summary that counts this finding alone. A row therefore has to avoid side
// effects, for example by listing a directory it adds, or a second finding breaks the summary.
TEST(ThemeCheck, EachFindingIsOneLine) {
  // Longer than the 1,024 bytes at which a display name becomes an error. The message quotes only
  // its first 80 characters, so the expected text is cut from the same string. The lambda of that
  // row holds it by reference, so it has to live as long as the table.
  const std::string long_name(1100, 'n');
  // One defect and the line it must give. The expected line is put together as path, kind and text
  // with ": " between them, so none of these fields holds the separators or the final line break.
  struct Case {
    const char* what;
    // Brings the defect into a new CheckedTheme. It is a std::function because one row's lambda
    // captures long_name, and lambdas with captures do not convert to a plain function pointer.
    std::function<void(const CheckedTheme&)> make;
    // May end in a line number, as in d/fine.icon:2, since it is only joined to the theme's path
    // as text. Empty means that the finding is about the theme as a whole and is told at the
    // theme's own path.
    std::string path;  // below the theme
    const char* kind;  // "error" or "warning"
    // The message after the kind. THEME and PARENT in it become the paths of the temporary theme
    // and of the directory around it, which are known only once the theme exists.
    std::string text;
    // Set for the rows that take the permissions of a file or directory away: root reads in spite
    // of the mode bits, so a run as root would find nothing to tell.
    bool unprivileged = false;
  };
  const Case cases[] = {
      {"icon name", [](const CheckedTheme& t) { t.add("d/my clock.svg", SVG); }, "d/my clock.svg",
       "error", "icon name \"my clock\" holds a space"},
      {"directory path",
       [](const CheckedTheme& t) {
         // The new directory is listed as well, or its image would add a warning about an unlisted
         // directory. The path at the start of the finding has the two raw bytes, while the quoted
         // name in the message has them written out as \xc3\xa9.
         t.add("index.theme", theme_index({"d", "caf\xc3\xa9"}));
         t.add("caf\xc3\xa9/a.png", PNG);
       },
       "caf\xc3\xa9", "error", "directory path \"caf\\xc3\\xa9\" holds a byte outside ASCII"},
      {"language tag",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName[d\xc3\xa9]=x\n");
       },
       "d/fine.icon", "error", "language tag \"d\\xc3\\xa9\" holds a byte outside ASCII"},
      {"display name",
       [&](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName=" + long_name + "\n");
       },
       "d/fine.icon", "error",
       "display name \"" + long_name.substr(0, 80) + "\"... is 1,024 bytes or longer"},
      {"linked .icon files with other data",
       [](const CheckedTheme& t) {
         t.add_link_conflict("d", ".icon", "[Icon Data]\nDisplayName=n\n");
       },
       "d/x/a.icon", "error",
       "leads through its links to THEME/d/w/b.icon, which another path shares other data with: "
       "a build stops here"},
      {".icon that does not parse", [](const CheckedTheme& t) { t.add("d/fine.icon", "junk\n"); },
       "d/fine.icon:1", "warning",
       "cannot be read as a key file, so none of it is used: Key file contains line “junk” "
       "which is not a key-value pair, group, or comment"},
      {"rectangle",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nEmbeddedTextRectangle=1,2,3\n");
       },
       "d/fine.icon:2", "warning",
       "EmbeddedTextRectangle \"1,2,3\" is not four numbers; it is ignored"},
      {"attach point",
       [](const CheckedTheme& t) { t.add("d/fine.icon", "[Icon Data]\nAttachPoints=1,2|3\n"); },
       "d/fine.icon:2", "warning", "attach point \"3\" has no comma; it counts as 0,0"},
      {"display name not UTF-8",
       [](const CheckedTheme& t) {
         // The byte e9 alone is no UTF-8: it starts a sequence of three bytes, and a line break
         // follows it instead. Unlike the language tag above, which is an error, a bad value costs
         // only this one name and is a warning.
         t.add("d/fine.icon", "[Icon Data]\nDisplayName[fr]=caf\xe9\n");
       },
       "d/fine.icon:2", "warning", "DisplayName[fr] is not UTF-8; it is left out"},
      {"unknown key of an .icon file",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName=x\nIconName=y\nX-Own=z\n");
       },
       "d/fine.icon:3", "warning",
       "[Icon Data] IconName is not a key of .icon files; it is ignored"},
      {"dangling link", [](const CheckedTheme& t) { t.add_link("d/gone.png", "nothing.png"); },
       "d/gone.png", "warning", "is a dangling link: it leads to nothing"},
      {"link loop", [](const CheckedTheme& t) { t.add_link("d/loop.png", "loop.png"); },
       "d/loop.png", "warning", "is a link loop: its links never end"},
      {"link out of the theme",
       [](const CheckedTheme& t) {
         // A link's text is resolved from the directory that holds the link, so from d the first
         // .. is the theme and the second its parent. The image lies directly in the parent and
         // not in a directory there, so this is told for the link itself and not as a link into a
         // theme beside this one.
         write_file(t.parent() / "elsewhere.png", PNG);
         t.add_link("d/out.png", "../../elsewhere.png");
       },
       "d/out.png", "warning", "leads to PARENT/elsewhere.png, outside the theme"},
      {"directory link back into its own path",
       [](const CheckedTheme& t) { t.add_link("d/again", "."); }, "d/again", "warning",
       "leads back to a directory on its own path, which is not read again"},
      {"directory link to the theme itself",
       [](const CheckedTheme& t) { t.add_link("d/up", ".."); }, "d/up", "warning",
       "leads back to a directory on its own path, which is not read again"},
      {"linked images with other data",
       [](const CheckedTheme& t) {
         t.add_link_conflict("d", ".png", PNG);
         // The directories that now hold images are listed, so that none of them is told as
         // unlisted. The .icon row above does without this. That row is an error since any build
         // stops there, while other image data stops only a build with --include-image-data, hence
         // a warning.
         t.add("index.theme",
               theme_index({"d", "d/alias", "d/real/sub", "d/real/x", "d/w", "d/x"}));
       },
       "d/x/a.png", "warning",
       "leads through its links to THEME/d/w/b.png, which another path shares other data with: "
       "a build with --include-image-data stops here"},
      {"unreadable directory",
       [](const CheckedTheme& t) {
         // The image is empty, which would be a finding of its own if the check could reach it;
         // the closed directory hides it.
         t.add("d/locked/a.png");
         give_to_unprivileged(t.path());
         // Mode 0 shuts out the owner too, so the run is refused although the theme was given to
         // its user before.
         chmod((t / "d/locked").c_str(), 0);
       },
       "d/locked", "error", "cannot be read: Permission denied", true},
      {"unreadable file",
       [](const CheckedTheme& t) {
         // The file is empty, but as it cannot be opened the check tells that it is unreadable and
         // not that it is empty. One unreadable file is a warning, an unreadable directory an
         // error.
         t.add("d/locked.png");
         give_to_unprivileged(t.path());
         chmod((t / "d/locked.png").c_str(), 0);
       },
       "d/locked.png", "warning", "cannot be read: Permission denied", true},
      {"directory that index.theme does not list",
       [](const CheckedTheme& t) { t.add("e/x.png", PNG); }, "e", "warning",
       "holds icons, but index.theme does not list it, so no program looks for them here"},
      {"listed directory that does not exist",
       [](const CheckedTheme& t) {
         // The group [d@2] is complete, with Size and Scale, so the absent directory is the only
         // thing left to tell.
         t.index("Directories=d\nScaledDirectories=d@2", "[d]\nSize=16\n[d@2]\nSize=16\nScale=2\n");
       },
       "d@2", "warning", "is listed in index.theme but does not exist"},
      // index.theme under the icon theme rules.
      {"missing index.theme", [](const CheckedTheme& t) { unlink((t / "index.theme").c_str()); },
       "index.theme", "error", "is missing: programs find no directories in the theme"},
      {"index.theme that is no key file",
       [](const CheckedTheme& t) { t.add("index.theme", "junk\n"); }, "index.theme:1", "error",
       "cannot be read, so no directory is listed: Key file contains line “junk” which is not a "
       "key-value pair, group, or comment"},
      {"no [Icon Theme]",
       [](const CheckedTheme& t) { t.add("index.theme", "[Icon Data]\nDirectories=d\n"); },
       "index.theme", "error",
       "has no [Icon Theme] group: programs find no directories in the theme"},
      {"no Name",
       [](const CheckedTheme& t) {
         t.add("index.theme", "[Icon Theme]\nComment=c\nDirectories=d\n[d]\nSize=16\n");
       },
       "index.theme:1", "warning", "[Icon Theme] has no Name, which theme choosers show"},
      {"no Comment",
       [](const CheckedTheme& t) {
         t.add("index.theme", "[Icon Theme]\nName=n\nDirectories=d\n[d]\nSize=16\n");
       },
       "index.theme:1", "warning", "[Icon Theme] has no Comment, which theme choosers show"},
      {"no Directories in a theme without icons",
       [](const CheckedTheme& t) {
         // Without its only icon the theme loses nothing by an index that lists no directory, so
         // this stays a warning. IconsInNoListedDirectoryAreAnError has the same index with the
         // icon left in place.
         unlink((t / "d/fine.svg").c_str());
         t.index("");
       },
       "index.theme:1", "warning",
       "[Icon Theme] has no Directories: programs find no directories in the theme"},
      {"listed directory with icons but no group",
       [](const CheckedTheme& t) { t.index("Directories=d"); }, "index.theme:4", "error",
       "directory \"d\" has no group [d], so no program looks in it"},
      {"listed directory without icons or group",
       [](const CheckedTheme& t) {
         // The directory has to exist, or it would be told as missing. It holds no icons, and this
         // alone makes the finding a warning where the row before has an error.
         t.add_dir("e");
         t.index("Directories=d,e", "[d]\nSize=16\n");
       },
       "index.theme:4", "warning", "directory \"e\" has no group [e], so no program looks in it"},
      {"group without Size", [](const CheckedTheme& t) { t.d_group("Type=Fixed\n"); },
       "index.theme:5", "error", "[d] has no Size, so no program looks in this directory"},
      {"Size that is not a number", [](const CheckedTheme& t) { t.d_group("Size=16px\n"); },
       "index.theme:6", "warning", "[d] Size \"16px\" is not a whole number of 1 or more"},
      {"Scale of 0", [](const CheckedTheme& t) { t.d_group("Size=16\nScale=0\n"); },
       "index.theme:7", "warning", "[d] Scale \"0\" is not a whole number of 1 or more"},
      {"MinSize below 1",
       [](const CheckedTheme& t) { t.d_group("Size=16\nType=Scalable\nMinSize=-8\n"); },
       "index.theme:8", "warning", "[d] MinSize \"-8\" is not a whole number of 1 or more"},
      {"MaxSize that is not a number",
       [](const CheckedTheme& t) { t.d_group("Size=16\nType=Scalable\nMaxSize=1.5\n"); },
       "index.theme:8", "warning", "[d] MaxSize \"1.5\" is not a whole number of 1 or more"},
      {"negative Threshold", [](const CheckedTheme& t) { t.d_group("Size=16\nThreshold=-1\n"); },
       "index.theme:7", "warning", "[d] Threshold \"-1\" is not a whole number of 0 or more"},
      {"unknown Type", [](const CheckedTheme& t) { t.d_group("Size=16\nType=fixed\n"); },
       "index.theme:7", "warning", "[d] Type \"fixed\" is not Fixed, Scalable or Threshold"},
      {"MinSize in a Fixed directory",
       [](const CheckedTheme& t) { t.d_group("Size=16\nType=Fixed\nMinSize=8\n"); },
       "index.theme:8", "warning", "[d] MinSize is only for Type Scalable, not Fixed"},
      {"MaxSize in a directory of the default Type",
       [](const CheckedTheme& t) { t.d_group("Size=16\nMaxSize=32\n"); }, "index.theme:7",
       "warning", "[d] MaxSize is only for Type Scalable, not Threshold"},
      {"Threshold in a Scalable directory",
       [](const CheckedTheme& t) { t.d_group("Size=16\nType=Scalable\nThreshold=4\n"); },
       "index.theme:8", "warning", "[d] Threshold is only for Type Threshold, not Scalable"},
      {"directory listed twice",
       [](const CheckedTheme& t) { t.index("Directories=d, d", "[d]\nSize=16\n"); },
       "index.theme:4", "warning", "[Icon Theme] Directories lists \"d\" twice"},
      {"directory listed as scaled too",
       [](const CheckedTheme& t) {
         t.index("Directories=d\nScaledDirectories=d", "[d]\nSize=16\n");
       },
       "index.theme:5", "warning",
       "[Icon Theme] lists \"d\" in both Directories and ScaledDirectories"},
      {"unknown key of [Icon Theme]",
       [](const CheckedTheme& t) { t.index("Directories=d\nAuthor=me", "[d]\nSize=16\n"); },
       "index.theme:5", "warning",
       "[Icon Theme] Author is not a key of index.theme; a key of a program's own starts with X-"},
      {"unknown key of a directory's group",
       [](const CheckedTheme& t) { t.d_group("Size=16\nMinsize=8\n"); }, "index.theme:7", "warning",
       "[d] Minsize is not a key of index.theme; a key of a program's own starts with X-"},
      {"group written twice",
       [](const CheckedTheme& t) { t.index("Directories=d", "[d]\nSize=16\n[d]\nType=Fixed\n"); },
       "index.theme:7", "warning",
       "[d] is written again, after line 5: the two are read as one, with the later value of a key "
       "that both give"},
      {"key written twice", [](const CheckedTheme& t) { t.d_group("Size=16\nSize=16\n"); },
       "index.theme:7", "warning",
       "[d] Size is written again, after line 6: only this value is read"},
      {"Hidden neither true nor false",
       [](const CheckedTheme& t) { t.index("Directories=d\nHidden=maybe", "[d]\nSize=16\n"); },
       "index.theme:5", "warning", "[Icon Theme] Hidden \"maybe\" is not true or false"},
      {"empty Comment",
       [](const CheckedTheme& t) {
         t.add("index.theme", "[Icon Theme]\nName=n\nComment= \nDirectories=d\n[d]\nSize=16\n");
       },
       "index.theme:3", "warning", "[Icon Theme] Comment is empty, so theme choosers show nothing"},
      {"line that is not UTF-8",
       [](const CheckedTheme& t) {
         t.index("Directories=d\nComment[fr]=caf\xe9", "[d]\nSize=16\n");
       },
       "index.theme:5", "warning", "is not UTF-8 on this line, so programs read no value of it"},
      {"byte order mark",
       [](const CheckedTheme& t) { t.add("index.theme", "\xef\xbb\xbf" + theme_index({"d"})); },
       "index.theme:1", "error",
       "cannot be read, so no directory is listed: it starts with a byte order mark, which the "
       "key-file reader takes as part of the first line"},
      {"index.theme over 1 MiB",
       [](const CheckedTheme& t) {
         // Makes a sparse file of 16 GiB, which takes almost no disk space where the file system
         // supports holes, but which a check that read before it looked at the size could hardly
         // hold in memory. The off_t operand matters: 16 << 30 does not fit a 32-bit int. A failed
         // ASSERT_EQ leaves only this lambda, and the row then goes on.
         ASSERT_EQ(truncate((t / "index.theme").c_str(), off_t{16} << 30), 0);
       },
       "index.theme", "error",
       "is larger than 1 MiB, more than any index.theme needs, so it is not read"},
      {"MinSize above MaxSize",
       [](const CheckedTheme& t) { t.d_group("Size=16\nType=Scalable\nMinSize=32\nMaxSize=16\n"); },
       "index.theme:8", "warning",
       "[d] MinSize 32 is above MaxSize 16, so the directory serves no size"},
      {"Size outside MinSize to MaxSize",
       [](const CheckedTheme& t) { t.d_group("Size=8\nType=Scalable\nMinSize=16\nMaxSize=32\n"); },
       "index.theme:6", "warning", "[d] Size 8 is outside MinSize 16 to MaxSize 32"},
      {"Inherits of a theme installed nowhere, but for the case",
       [](const CheckedTheme& t) {
         // The directory beside the theme differs from the inherited name only in its first
         // letter, which brings the hint about case into the message. It needs no index.theme for
         // that.
         make_dirs(t.parent() / "sibling");
         t.index("Directories=d\nInherits=Sibling", "[d]\nSize=16\n");
       },
       "index.theme:5", "warning",
       "[Icon Theme] Inherits \"Sibling\", which is installed neither beside the theme nor where "
       "programs look for themes; only the case differs from \"sibling\", and names are "
       "case-sensitive"},
      {"Example of an icon found nowhere",
       [](const CheckedTheme& t) {
         t.index("Directories=d\nExample=no-such-icon", "[d]\nSize=16\n");
       },
       "index.theme:5", "warning",
       "[Icon Theme] Example \"no-such-icon\" is an icon neither of the theme nor of the themes "
       "it inherits"},
      // Images against the sizes of their directory.
      {"image outside a Threshold directory's sizes",
       [](const CheckedTheme& t) { t.add("d/fine.png", png_image(19, 19, false)); }, "d/fine.png",
       "warning",
       "is 19x19 pixels, but its directory is for 14x14 to 18x18 (Threshold, Size 16, Threshold "
       "2)"},
      {"image more than 2 pixels off a Fixed directory's size",
       [](const CheckedTheme& t) {
         // The larger side decides, with 2 pixels of tolerance around 16: 19 is above 18 and is
         // told. The smaller side of 12 plays no part, as AFineThemeGetsItsSummaryAlone shows with
         // an accepted 10x16 image.
         t.d_group("Size=16\nType=Fixed\n");
         t.add("d/fine.png", png_image(12, 19, true));
       },
       "d/fine.png", "warning", "is 12x19 pixels, but its directory is for 16x16 (Fixed, Size 16)"},
      {"image of a scaled directory at its size without the scale",
       [](const CheckedTheme& t) {
         // The pixels wanted are Size times Scale, 16 * 2 = 32, so an image of the bare Size is
         // half as large as it should be.
         t.d_group("Size=16\nScale=2\nType=Fixed\n");
         t.add("d/fine.png", png_image(16, 16, true));
       },
       "d/fine.png", "warning",
       "is 16x16 pixels, but its directory is for 32x32 (Fixed, Size 16, Scale 2)"},
      {"image judged by its larger side",
       [](const CheckedTheme& t) { t.add("d/fine.png", png_image(19, 10, false)); }, "d/fine.png",
       "warning",
       "is 19x10 pixels, but its directory is for 14x14 to 18x18 (Threshold, Size 16, Threshold "
       "2)"},
      {"raster images in a Scalable directory",
       [](const CheckedTheme& t) {
         // Both images are 16x16 and so lie within 8 to 32: the finding is about their format, not
         // their size. It is told once at the directory with a count of 2, and the SVG that the
         // theme starts with is not counted.
         t.d_group("Size=16\nType=Scalable\nMinSize=8\nMaxSize=32\n");
         t.add("d/other.png", PNG);
         t.add("d/other.xpm", xpm_image(16, 16));
       },
       "d", "warning",
       "holds 2 PNG or XPM images, but its Type is Scalable, so programs draw them at any size "
       "from MinSize to MaxSize: give it Type Fixed or Threshold, or ship SVG"},
      // What the files hold.
      {"SVG that does not load",
       [](const CheckedTheme& t) {
         t.add("d/broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>\n");
       },
       "d/broken.svg", "warning",
       "does not load as SVG: XML parse error: Error domain 1 code 77 on line 2 column 1 of data: "
       "Premature end of data in tag svg line 1"},
      {"SVG with a prefix of no namespace",
       [](const CheckedTheme& t) {
         // The column in the expected message follows from this text: the svg tag takes 40
         // characters and <sodipodi:namedview another 19, so the parser stands at column 60 when
         // it has read the name. Any change to the document moves it.
         t.add("d/prefix.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\"><sodipodi:namedview/></svg>\n");
       },
       "d/prefix.svg", "warning",
       "does not load as SVG: XML parse error: error code=201 (3) in (null):1:60: Namespace prefix "
       "sodipodi on namedview is not defined"},
      {".svg that is a text note",
       [](const CheckedTheme& t) { t.add("d/note.svg", "see ../apps/other.svg\n"); }, "d/note.svg",
       "warning",
       "holds data of no image format, not the SVG its name says: programs that load it by its "
       "name fail, and a build gives it no pixel data"},
      {".png that holds SVG", [](const CheckedTheme& t) { t.add("d/fine.png", SVG); }, "d/fine.png",
       "warning",
       "holds SVG, not the PNG its name says: programs that load it by its name fail, and a build "
       "gives it no pixel data"},
      {".png that holds a JPEG image",
       [](const CheckedTheme& t) { t.add("d/fine.png", "\xff\xd8\xff\xe0\x00\x10JFIF"); },
       "d/fine.png", "warning",
       "holds a JPEG image, not the PNG its name says: programs that load it by its name fail, and "
       "a build gives it no pixel data"},
      {"empty .xpm", [](const CheckedTheme& t) { t.add("d/empty.xpm"); }, "d/empty.xpm", "warning",
       "is empty: no program can load it as XPM"},
      {"upper-case suffix", [](const CheckedTheme& t) { t.add("d/caps.PNG", PNG); }, "d/caps.PNG",
       "warning",
       "has the suffix \".PNG\", which programs do not take for \".png\": they never find this "
       "icon"},
      // Less noise.
      {"links into a theme beside it, told once",
       [](const CheckedTheme& t) {
         // Three links to the same neighbour give one finding with a count, told at the theme's
         // own path. The neighbour has no index.theme here and is still called a theme.
         for (const char* name : {"a", "b", "c"}) {
           write_file(t.parent() / ("sibling/d/" + std::string(name) + ".png"), PNG);
           t.add_link("d/" + std::string(name) + ".png",
                      "../../sibling/d/" + std::string(name) + ".png");
         }
       },
       "", "warning",
       "has 3 links into PARENT/sibling, a theme beside it: their icons work only where that theme "
       "is installed with it"},
      {"skeleton theme, told once",
       [](const CheckedTheme& t) {
         // With the icon gone, d exists but is empty, and e and f do not exist: 3 directories
         // listed, 2 of them missing. One line about the theme takes the place of a warning for
         // each missing directory.
         unlink((t / "d/fine.svg").c_str());
         t.add("index.theme", theme_index({"d", "e", "f"}));
       },
       "", "warning",
       "holds no icon, but index.theme lists 3 directories, 2 of them missing: a skeleton that "
       "other packages fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew in each round, so that no row sees the files or the permissions another row has
    // set.
    CheckedTheme theme;
    c.make(theme);
    RunResult run =
        run_tool({"--check", theme.path()}, c.unprivileged ? run_unprivileged() : RunOptions{});
    const bool error = std::string(c.kind) == "error";
    std::string lines = run.out;
    std::string text = c.text;
    // The first pair spells out its type because the list's type is deduced from it; the second is
    // converted to the same type. Only the first occurrence of each word is replaced, so a row's
    // text may use each of them once.
    for (auto [word, path] : {std::pair<std::string, std::string>{"THEME", theme.path()},
                              {"PARENT", theme.parent().path()}})
      if (text.find(word) != std::string::npos) text.replace(text.find(word), word.size(), path);
    // Splits the output into the finding and the rest. With no output at all find returns npos:
    // the first part is then the whole string, and npos + 1 wraps round to 0, so the second substr
    // does not throw and both comparisons fail with the text shown.
    const size_t first_end = lines.find('\n');
    const std::string path = c.path.empty() ? theme.path() : theme / c.path;
    EXPECT_EQ(lines.substr(0, first_end), path + ": " + c.kind + ": " + text);
    // That finding alone.
    EXPECT_EQ(lines.substr(first_end + 1),
              theme.path() + (error ? ": 1 error, 0 warnings\n" : ": 0 errors, 1 warning\n"));
    // Warnings alone leave the status at 0, so a script can let them pass and stop at errors.
    EXPECT_EQ(run.status, error ? 1 : 0);
    EXPECT_EQ(run.err, "");
  }
}

// Icons in no directory that index.theme lists are lost: an error, where
// an index without directories is only a warning for a theme without icons.
TEST(ThemeCheck, IconsInNoListedDirectoryAreAnError) {
  // Three ways to list nothing: no key at all, an empty value, and a value that holds only a
  // separator, which names no directory either.
  for (const char* listing : {"", "Directories=\n", "Directories=\nScaledDirectories=,\n"}) {
    SCOPED_TRACE(listing);
    CheckedTheme theme;
    theme.index(listing);
    RunResult run = run_tool({"--check", theme.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              theme / "d" +
                  ": warning: holds icons, but index.theme does not list it, so no "
                  "program looks for them here\n" +
                  theme / "index.theme" + (*listing ? ":4" : ":1") + ": error: [Icon Theme] " +
                  (*listing ? "lists no directories: programs find none of the theme's icons"
                            : "has no Directories: programs find no directories in the "
                              "theme") +
                  "\n" + theme.path() + ": 1 error, 1 warning\n");
  }
}

// Guards against false findings. What it holds is allowed but close to something the table above
// reports, so a rule that becomes too strict fails here.
TEST(ThemeCheck, AFineThemeGetsItsSummaryAlone) {
  CheckedTheme theme;
  // Among what must pass are translated names, X- keys in both kinds of group, and a group that no
  // list names. Context=Animations matters too: the strip of 128x64 pixels in that directory is
  // far from its Fixed Size of 16 and would be told as a wrong size anywhere else.
  theme.add("index.theme",
            "[Icon Theme]\nName=Fine\nName[de]=Fein\nComment=Nothing wrong\nComment[de]=Gut\n"
            "Inherits=hicolor\nHidden=false\nExample=inherited\nDesktopDefault=48\n"
            "X-Maker=any key that starts with X-\n"
            "Directories=d,fixed,scalable,animations\nScaledDirectories=fixed@2\n"
            "[d]\nSize=16\nContext=Applications\n"
            "[fixed]\nSize=16\nType=Fixed\nX-Note=1\n"
            "[fixed@2]\nSize=16\nScale=2\nType=Fixed\n"
            "[scalable]\nSize=16\nType=Scalable\nMinSize=8\nMaxSize=64\n"
            "[animations]\nSize=16\nType=Fixed\nContext=Animations\n"
            "[unlisted]\nSize=1\n");
  // Example names an icon of the theme it inherits, found beside it.
  write_file(theme.parent() / "hicolor/index.theme", theme_index({"apps"}));
  // Lies in apps, which the index of this hicolor lists. With the theme found beside the one under
  // test, neither Inherits nor Example depends on what the machine has installed.
  write_file(theme.parent() / "hicolor/apps/inherited.png", png_image(16, 16, true));
  theme.add("d/fine.icon", "[Icon Data]\nDisplayName=Fine\nDisplayName[de]=Fein\n");
  theme.add("d/drawn.svg", SVG);
  theme.add_link("d/drawn-alias.svg", "drawn.svg");
  theme.add("d/fine.png", PNG);
  theme.add_link("d/alias.png", "fine.png");
  // An absolute link is no finding in itself; what counts is that it ends inside the theme.
  theme.add_link("d/absolute.png", theme / "d/fine.png");
  // Each image as large or as small as its directory allows, by its larger
  // side.
  theme.add("d/threshold.png", png_image(18, 14, false));
  theme.add("d/panel.png", png_image(10, 16, false));
  // The limits of a Fixed directory of Size 16: 18 is 2 above and the next image's 14 is 2 below,
  // both still accepted. The table has 19, the first size that is not.
  theme.add("fixed/a.png", png_image(18, 18, true));
  theme.add("fixed/b.xpm", xpm_image(14, 14));
  // The limit for the scaled directory is 16 * 2 = 32, met by the width; the height of 30 is not
  // looked at by itself.
  theme.add("fixed@2/a.png", png_image(32, 30, true));
  theme.add("scalable/any.svg", SVG);
  // An animation is a strip of frames of the directory's size.
  theme.add("animations/working.png", png_image(128, 64, true));
  RunResult run = run_tool({"--check", theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, theme.path() + ": 0 errors, 0 warnings\n");
  EXPECT_EQ(run.err, "");
  // With --quiet the summary goes as well, so a theme without errors gives no output at all.
  RunResult quiet = run_tool({"--check", "--quiet", theme.path()});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

// Each path to an SVG that does not load is told, the links too.
TEST(ThemeCheck, LinksToAnSvgThatDoesNotLoadAreTold) {
  CheckedTheme theme;
  theme.add("d/broken.svg", BROKEN_SVG);
  theme.add_link("d/alias.svg", "broken.svg");
  RunResult run = run_tool({"--check", theme.path()});
  // The alias comes first although it was made last, since lines are sorted by path. It counts by
  // itself, so one broken file gives 2 warnings.
  EXPECT_EQ(run.out, theme / "d/alias.svg" + BROKEN_SVG_TEXT + theme / "d/broken.svg" +
                         BROKEN_SVG_TEXT + theme.path() + ": 0 errors, 2 warnings\n");
}

// A file is examined once, however many paths lead to it, and told on
// each: its names in two directories, a link from another directory, and a
// link to a file of the theme's root, where no image is looked for; read as
// root and as the theme's owner, who resolve links their own ways.
TEST(ThemeCheck, EachPathToAFileIsTold) {
  for (const bool as_owner : {false, true}) {
    SCOPED_TRACE(as_owner ? "as the owner" : "as root");
    CheckedTheme theme;
    theme.add("index.theme", theme_index({"d", "e"}));
    theme.add("d/broken.svg", BROKEN_SVG);
    theme.add_dir("e");
    // A hard link, so the file has two names of equal standing and neither can be recognised as a
    // link to the other.
    ASSERT_EQ(link((theme / "d/broken.svg").c_str(), (theme / "e/name.svg").c_str()), 0);
    theme.add_link("e/across.svg", "../d/broken.svg");
    // Not told under its own name, as images are not looked for in the theme's root. It appears in
    // the output only through d/to-root.svg.
    theme.add("root.svg", BROKEN_SVG);
    theme.add_link("d/to-root.svg", "../root.svg");
    // Comes after the last file is made, so that the tree is complete when it changes hands.
    if (as_owner) give_to_unprivileged(theme.path());
    RunResult run =
        run_tool({"--check", theme.path()}, as_owner ? run_unprivileged() : RunOptions{});
    std::string told;
    // In sorted order, as the check prints them. Four lines come from two files: three paths lead
    // to the one in d and one path to the one in the root.
    for (const char* path : {"d/broken.svg", "d/to-root.svg", "e/across.svg", "e/name.svg"})
      told += theme / path + BROKEN_SVG_TEXT;
    EXPECT_EQ(run.out, told + theme.path() + ": 0 errors, 4 warnings\n");
  }
}

// A file named by two suffixes is examined as a file of each, whichever
// name the scan meets first: its names in one directory, and a link of the
// other suffix from another directory.
TEST(ThemeCheck, AFileNamedByTwoSuffixesIsExaminedAsEach) {
  CheckedTheme theme;
  theme.add("index.theme", theme_index({"d", "e"}));
  theme.add("d/broken.svg", BROKEN_SVG);
  // The same bytes under a .png name get a different finding: there the format does not match the
  // name, while under .svg the SVG fails to load. A result kept for the file alone, without the
  // suffix, would give one of the two names the wrong text.
  ASSERT_EQ(link((theme / "d/broken.svg").c_str(), (theme / "d/broken.png").c_str()), 0);
  theme.add("e/drawn.png", SVG);
  // This link and the next give an .svg name to a file that holds a sound SVG, so they must get no
  // finding. Only e/drawn.png, the name that promises PNG, is told, which makes 3 warnings in all.
  theme.add_link("e/drawn.svg", "drawn.png");
  theme.add_link("d/drawn.svg", "../e/drawn.png");
  const std::string named_png =
      ": warning: holds SVG, not the PNG its name says: programs that load it by its name "
      "fail, and a build gives it no pixel data\n";
  // The output has to be the same with one job and with eight, whatever order the names are met
  // in.
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    RunResult run = run_tool({"--check", "-j", jobs, theme.path()});
    EXPECT_EQ(run.out, theme / "d/broken.png" + named_png + theme / "d/broken.svg" +
                           BROKEN_SVG_TEXT + theme / "e/drawn.png" + named_png +
                           theme.path() + ": 0 errors, 3 warnings\n");
  }
}

// A directory that a link reaches too is examined once, and what its files
// hold is told for each path, the link's files and links as well, and so
// is a link out of the theme.
TEST(ThemeCheck, FilesOfALinkedDirectoryAreToldOnEachPath) {
  CheckedTheme theme;
  theme.add("d/broken.svg", BROKEN_SVG);
  theme.add_link("d/alias.svg", "broken.svg");
  theme.add("d/fine.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  // Broken as well, yet the links to it are told only as leading out of the theme: what a file
  // outside holds is not reported.
  write_file(theme.parent() / "elsewhere.svg", BROKEN_SVG);
  theme.add_link("d/out.svg", "../../elsewhere.svg");
  // The index does not list e, which adds one warning for the directory. With three findings below
  // d and the same three below e, that makes 7. The out.svg below e leads to the same file as the
  // one below d, since its .. steps start from the real directory.
  theme.add_link("e", "d");
  RunResult run = run_tool({"--check", theme.path()});
  const std::string out =
      ": warning: leads to " + theme.parent() / "elsewhere.svg" + ", outside the theme\n";
  EXPECT_EQ(run.out, theme / "d/alias.svg" + BROKEN_SVG_TEXT + theme / "d/broken.svg" +
                         BROKEN_SVG_TEXT + theme / "d/out.svg" + out + theme / "e" +
                         ": warning: holds icons, but index.theme does not list it, so no "
                         "program looks for them here\n" +
                         theme / "e/alias.svg" + BROKEN_SVG_TEXT + theme / "e/broken.svg" +
                         BROKEN_SVG_TEXT + theme / "e/out.svg" + out + theme.path() +
                         ": 0 errors, 7 warnings\n");
}

// With --root, where a link leads is told as it resolves inside the root,
// named as seen from there, whatever the paths of the same names hold
// outside it: an absolute link and a relative one into another theme, an
// absolute link that stays in the theme.
TEST(ThemeCheck, WhereLinksLeadIsToldInsideTheRoot) {
  TempDir root;
  const std::string icons = root / "usr/share/icons";
  write_file(icons + "/t/index.theme", theme_index({"d"}));
  write_file(icons + "/t/d/a.svg", SVG);
  write_file(icons + "/other/d/x.svg", SVG);
  // Has to exist for far.svg: its path enters elsewhere and leaves it again by .., and a step
  // through a missing directory would leave the link dangling.
  make_dirs(icons + "/elsewhere");
  // Three of the links end in the theme other: abs.svg, rel.svg, and far.svg, which only passes
  // through elsewhere and must not be counted for it. The link in.svg is absolute but returns to
  // the theme itself, so the count is 3. Outside the root the absolute ones would lead to the
  // machine's own /usr/share/icons.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"abs.svg", "/usr/share/icons/other/d/x.svg"},
           {"rel.svg", "../../other/d/x.svg"},
           {"in.svg", "/usr/share/icons/t/d/a.svg"},
           {"far.svg", "/usr/share/icons/elsewhere/../other/d/x.svg"}})
    ASSERT_EQ(symlink(text.c_str(), (icons + "/t/d/" + name).c_str()), 0) << name;
  // The theme is named as seen from inside the root, and the output uses such names too, without
  // the temporary directory in front.
  RunResult run = run_tool({"--check", "--root", root.path(), "/usr/share/icons/t"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "/usr/share/icons/t: warning: has 3 links into /usr/share/icons/other, a theme "
            "beside it: their icons work only where that theme is installed with it\n"
            "/usr/share/icons/t: 0 errors, 1 warning\n");
}

// The files are made in the reverse of the order expected, so output in the order of creation
// would not pass.
TEST(ThemeCheck, FindingsAreSortedByPathAndQuietKeepsTheErrors) {
  CheckedTheme theme;
  theme.add("e/x.png", PNG);              // warning at e
  theme.add("d/b c.png", PNG);            // error at d/b c.png
  theme.add_link("d/a.png", "gone.png");  // warning at d/a.png
  RunResult run = run_tool({"--check", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            theme / "d/a.png" + ": warning: is a dangling link: it leads to nothing\n" +
                theme / "d/b c.png" + ": error: icon name \"b c\" holds a space\n" + theme / "e" +
                ": warning: holds icons, but index.theme does not list it, so no program looks "
                "for them here\n" +
                theme.path() + ": 1 error, 2 warnings\n");
  // Drops the warnings and the summary and leaves the error line as it was.
  RunResult quiet = run_tool({"--check", "--quiet", theme.path()});
  EXPECT_EQ(quiet.out, theme / "d/b c.png" + ": error: icon name \"b c\" holds a space\n");
}

// Every file's bytes, modification and status-change times, and every
// directory's times, keyed by path.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  // Does not enter directories through symbolic links, and does not yield the root itself, which
  // is why the root is added after the loop.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status;
    // lstat takes the times of a symbolic link itself and not those of its target. The
    // status-change time is kept beside the modification time because a program can set the latter
    // back but not the former. Access times are left out, since reading a file may change them.
    lstat(entry.path().c_str(), &status);
    std::string value =
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    if (entry.is_regular_file()) value += " " + read_file(entry.path());
    state[entry.path()] = value;
  }
  // A file made and removed again in the root would be gone from the listing, but it changes the
  // directory's own times.
  struct stat status;
  stat(root.c_str(), &status);
  state[root] =
      std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_nsec);
  return state;
}

TEST(ThemeCheck, WritesNothing) {
  CheckedTheme theme;
  theme.add("d/a b.png", png_image(2, 2, true));
  theme.add("d/a b.icon", "[Icon Data]\nDisplayName=A\n");
  theme.add("e/x.svg");
  // Runs before the snapshot, so that whatever this build does to the tree belongs to the state
  // before, and only the check can cause a difference.
  ASSERT_EQ(run_tool({"--force", "--ignore-theme-index", theme.path()}).status, 1);
  // Taken of the parent, so that something written beside the theme would be noticed as well as
  // something written in it.
  const auto before = snapshot(theme.parent().path());
  // The theme is given twice, so the comparison also covers a run over more than one argument. The
  // status is 1 because of the space in the icon name.
  RunResult run = run_tool({"--check", theme.path(), theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(snapshot(theme.parent().path()), before);
}

TEST(ThemeCheck, TakesNoOptionOfABuild) {
  CheckedTheme theme;
  for (const char* option :
       {"--force", "--validate", "--include-image-data", "--ignore-theme-index", "--source=x",
        "--prune", "--skip-invalid-names"}) {
    RunResult run = run_tool({"--check", option, theme.path()});
    EXPECT_EQ(run.status, 1) << option;
    // The message names the option without its value: --source=x becomes --source. Where there is
    // no =, find returns npos and the whole option is kept.
    const std::string name = std::string(option).substr(0, std::string(option).find('='));
    // Compares only the first line of the error output, with its line break; what may follow is
    // left open. Without a line break npos + 1 is 0, so the left side is empty and the comparison
    // fails.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              tool_message("--check writes nothing, so it takes no " + name + "\n"));
    // The option must be refused before any work starts: a run that complained but still built
    // would leave a cache in the theme.
    EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  }
}

}  // namespace
