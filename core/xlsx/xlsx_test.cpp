/*
 * Checks the workbook reader through its public functions: workbooks are built in memory, read
 * back, and compared as full grids of texts or by their exact error message. Small builders turn
 * row XML, a replaced part or a wanted byte total into archive bytes. A table pairs such builders
 * with the sheets or the error they must give, and one test walks it, building each input only
 * when its turn comes. Further tests cover wide sparse rows on many sheets, a source whose reads
 * fail, and the column and path helpers.
 */
#include "core/xlsx/xlsx.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace xlsx {
namespace {

using xlsxtest::Dense;
using xlsxtest::Grid;
using xlsxtest::Workbook;

std::string OneSheet(std::string rows) { return Workbook().SheetXML("S", std::move(rows)).Bytes(); }

// Every entry has the same text, so the limit is shown to count entries rather than different
// texts: 800,001 times "s" is refused. The one cell points at entry 0, so an accepted workbook
// reads as a single "s".
std::string StringsWorkbook(size_t n) {
  std::string strings = "<sst>";
  for (size_t i = 0; i < n; ++i) strings += "<si><t>s</t></si>";
  strings += "</sst>";
  return Workbook()
      .SheetXML("S", "<row><c t=\"s\"><v>0</v></c></row>")
      .Replace("xl/sharedStrings.xml", strings)
      .Bytes();
}

// Swaps in one part, or adds it where the builder made none, as with the shared strings. The
// builder is taken by value, so the change stays in this copy.
std::string WithPart(Workbook wb, std::string path, std::string content) {
  return wb.Replace(std::move(path), std::move(content)).Bytes();
}

// One sheet part listed times times, the parts expanding to total bytes as read (the sheet part
// counted once per listing).
std::string RepeatedPartWorkbook(uint64_t total, int times) {
  // All listings carry the same relationship id and so lead to one part, yet each listing is
  // charged to the budget again. The sizes below therefore have to satisfy workbook +
  // relationships + times * sheet part = total.
  std::string sheets;
  for (int i = 0; i < times; ++i) sheets += "<sheet name=\"S" + std::to_string(i + 1) + "\" r:id=\"rId1\"/>";
  std::string workbook = "<workbook xmlns:r=\"urn:r\"><sheets>" + sheets + "</sheets>";
  std::string rels = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  std::string head = "<worksheet><sheetData><row><c><v>1</v></c></row>", tail = "</sheetData></worksheet>";
  // What the listings have to share once both other parts are paid for. The subtraction is
  // unsigned, so total must exceed those parts or it wraps to a huge number.
  uint64_t left = total - workbook.size() - std::string("</workbook>").size() - rels.size();
  // Spaces before the closing tag take up the remainder of the division, so the sum is exact to
  // the byte. With left = 101 and times = 2, the workbook gets 1 space and the sheet part is 50
  // bytes: 1 + 2 * 50 = 101.
  workbook += std::string(left % static_cast<uint64_t>(times), ' ') + "</workbook>";
  xlsxtest::Zip zip;
  zip.Add("xl/workbook.xml", workbook);
  zip.Add("xl/_rels/workbook.xml.rels", rels);
  // The padding is each listing's share less the 48 bytes of head and 24 of tail. A share below 72
  // bytes would wrap this count, so this builder is for large totals only.
  zip.AddRepeated("xl/worksheets/sheet1.xml", head, " ",
                  left / static_cast<uint64_t>(times) - head.size() - tail.size(), tail);
  return zip.Bytes();
}

const std::string kBudgetError = "xlsx: this workbook expands to more than 268435456 bytes";

// One input and its outcome. A non-empty error means the read must fail with exactly that message,
// and sheets is then not looked at. The workbook is a function, not a string, so that the large
// inputs are not all held at once while the table exists.
struct Case {
  std::string name;
  std::function<std::string()> workbook;
  std::vector<std::pair<std::string, Grid>> sheets;  // expected, when error is empty
  std::string error;
};

// The names serve as failure traces, except that "200,000 rows" is also matched by the test: that
// case leaves both sheets and error empty, so renaming it would make the sheet count comparison
// fail.
std::vector<Case> Cases() {
  return {
      {"rows 1, 2, 5 leave 3 and 4 empty",
       [] {
         return OneSheet(
             "<row r=\"1\"><c><v>a</v></c></row><row r=\"2\"><c><v>b</v></c></row><row r=\"5\"><c><v>e</v></c></row>");
       },
       {{"S", {{"a"}, {"b"}, {}, {}, {"e"}}}},
       ""},
      {"row 5 then row 3 puts 3 in its place",
       [] { return OneSheet("<row r=\"5\"><c><v>e</v></c></row><row r=\"3\"><c><v>c</v></c></row>"); },
       {{"S", {{}, {}, {"c"}, {}, {"e"}}}},
       ""},
      {"a repeated number keeps the last row",
       [] {
         // The second row 2 replaces the first as a whole. If the two were merged, the "x" in
         // column B would survive beside "last".
         return OneSheet("<row r=\"2\"><c><v>first</v></c><c><v>x</v></c></row><row r=\"2\"><c><v>last</v></c></row>");
       },
       {{"S", {{}, {"last"}}}},
       ""},
      {"a repeated number may empty a row",
       [] { return OneSheet("<row r=\"1\"><c><v>a</v></c></row><row r=\"1\"/><row r=\"2\"><c><v>b</v></c></row>"); },
       {{"S", {{}, {"b"}}}},
       ""},
      {"rows without numbers follow the rows so far",
       [] {
         // A row without a number takes the one after the last row so far: the first becomes 1,
         // the one after row 3 becomes 4, and the empty r="" counts as no number and becomes 5.
         return OneSheet(
             "<row><c><v>1</v></c></row><row r=\"3\"><c><v>3</v></c></row><row><c><v>4</v></c></row><row "
             "r=\"\"><c><v>5</v></c></row>");
       },
       {{"S", {{"1"}, {}, {"3"}, {"4"}, {"5"}}}},
       ""},
      {"a trailing empty row still counts, none is added after it",
       [] { return OneSheet("<row r=\"1\"><c><v>a</v></c></row><row r=\"4\"/>"); },
       {{"S", {{"a"}, {}, {}, {}}}},
       ""},
      {"cells C1 then A1",
       [] { return OneSheet("<row r=\"1\"><c r=\"C1\"><v>c</v></c><c r=\"A1\"><v>a</v></c></row>"); },
       {{"S", {{"a", "", "c"}}}},
       ""},
      {"cells without references run from A, references in either case",
       [] {
         // Cells without a reference take the next column, A then B. Only the letters of a
         // reference place a cell: "e7" lands in column 4 although the row is row 1. B1 then
         // overwrites the "b" put there by position.
         return OneSheet("<row><c><v>a</v></c><c><v>b</v></c><c r=\"e7\"><v>e</v></c><c r=\"B1\"><v>b2</v></c></row>");
       },
       {{"S", {{"a", "b2", "", "", "e"}}}},
       ""},
      {"an empty far cell makes the row as long",
       [] { return OneSheet("<row><c><v>a</v></c><c r=\"D1\"/></row>"); },
       {{"S", {{"a", "", "", ""}}}},
       ""},
      {"each cell type",
       [] {
         // A boolean is "true" only for a value that trims to 1, so the word "true" and a missing
         // value both read "false". Error cells read empty. A shared string index is trimmed, but
         // the string it finds is not; "x", -1 and 3, one past the last of three strings, give an
         // empty text. Inline strings join their text and runs untrimmed, skip phonetic text and
         // ignore a plain value. Other types give the stored value trimmed, with the formula text
         // left out.
         return Workbook()
             .Strings({"zero", "one", "  two  "})
             .SheetXML("S",
                       "<row><c t=\"b\"><v>1</v></c><c t=\"b\"><v> 1 </v></c><c t=\"b\"><v>0</v></c>"
                       "<c t=\"b\"><v>true</v></c><c t=\"b\"/></row>"
                       "<row><c t=\"e\"><v>#DIV/0!</v></c><c t=\"s\"><v> 2 </v></c><c t=\"s\"><v>x</v></c>"
                       "<c t=\"s\"><v>3</v></c><c t=\"s\"><v>-1</v></c></row>"
                       "<row><c t=\"inlineStr\"><is><t> in </t><r><t>line</t></r><rPh><t>no</t></rPh></is></c>"
                       "<c t=\"inlineStr\"><v>none</v></c><c><v>  12.5 </v></c><c t=\"n\"><v>1.2E+12</v></c>"
                       "<c><f>1+1</f><v>2</v></c><c t=\"str\"><v> text </v></c><c t=\"d\"><v>45000</v></c></row>")
             .Bytes();
       },
       {{"S",
         {{"true", "true", "false", "false", "false"},
          {"", "  two  ", "", "", ""},
          {" in line", "", "12.5", "1.2E+12", "2", "text", "45000"}}}},
       ""},
      {"shared strings: runs after the text, phonetic runs dropped, entities decoded",
       [] {
         // The plain text comes first wherever it stands, then the runs in order: "a", then "b"
         // and " c" make "ab c". The second entry is under a foreign namespace prefix and is still
         // found, so elements are matched by local name. 1062 and hexadecimal 416 are the code
         // points of the two Cyrillic letters expected.
         return WithPart(
             Workbook().SheetXML("S", "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>"),
             "xl/sharedStrings.xml",
             "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
             "<si><r><t>b</t></r><t>a</t><r><t xml:space=\"preserve\"> c</t></r><rPh><t>x</t></rPh></si>"
             "<x:si "
             "xmlns:x=\"urn:other\"><x:t>&lt;&amp;&gt;&quot;&apos;&#1062;&#x416;<![CDATA[<]]></x:t></x:si></sst>");
       },
       {{"S", {{"ab c", "<&>\"'ЦЖ<"}}}},
       ""},
      {"no shared strings part: string cells read empty",
       [] { return OneSheet("<row><c t=\"s\"><v>0</v></c><c><v>7</v></c></row>"); },
       {{"S", {{"", "7"}}}},
       ""},
      {"IV is the last column",
       [] { return OneSheet("<row><c r=\"IV1\"><v>last</v></c></row>"); },
       {{"S", {[] {
           // 255 empty texts fill columns 0 to 254, which puts "last" at 255. IV is 9 * 26 + 22 =
           // 256 counted from 1, so 255 from 0.
           Grid::value_type row(255, "");
           row.push_back("last");
           return row;
         }()}}},
       ""},
      {"IW is beyond it",
       [] { return OneSheet("<row><c r=\"IW1\"><v>x</v></c></row>"); },
       {},
       "xlsx: sheet \"S\": cell reference \"IW1\" is beyond column 256"},
      {"AAAA stops at its fourth letter",
       [] { return OneSheet("<row><c r=\"AAAA1\"/></row>"); },
       {},
       "xlsx: sheet \"S\": cell reference \"AAAA1\" is beyond column 256"},
      {"257 cells without references",
       [] {
         // The 257th cell would take column 256 by position. With no reference to quote, the error
         // is about the sheet's width, unlike the one for IW1.
         std::string cells;
         for (int i = 0; i < 257; ++i) cells += "<c/>";
         return OneSheet("<row>" + cells + "</row>");
       },
       {},
       "xlsx: sheet \"S\": this sheet is wider than 256 columns"},
      {"a dollar in a reference",
       [] { return OneSheet("<row><c r=\"$A$1\"/></row>"); },
       {},
       "xlsx: sheet \"S\": cell reference \"$A$1\" is not a cell reference"},
      {"digits only",
       [] { return OneSheet("<row><c r=\"12\"/></row>"); },
       {},
       "xlsx: sheet \"S\": cell reference \"12\" has no column"},
      {"a row number that is not a number",
       [] { return OneSheet("<row r=\"x\"/>"); },
       {},
       "xlsx: sheet \"S\": XML: row number: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"200,000 rows", [] { return OneSheet("<row r=\"200000\"><c><v>end</v></c></row>"); }, {}, ""},
      {"row 200,001",
       [] { return OneSheet("<row r=\"200001\"/>"); },
       {},
       "xlsx: sheet \"S\": this sheet has more than 200000 rows"},
      {"row 200,000 then one more appended",
       [] { return OneSheet("<row r=\"200000\"/><row/>"); },
       {},
       "xlsx: sheet \"S\": this sheet has more than 200000 rows"},
      {"a huge row number",
       [] { return OneSheet("<row r=\"99999999999\"/>"); },
       {},
       "xlsx: sheet \"S\": this sheet has more than 200000 rows"},
      {"800,000 strings", [] { return StringsWorkbook(800000); }, {{"S", {{"s"}}}}, ""},
      {"800,001 strings",
       [] { return StringsWorkbook(800001); },
       {},
       "xlsx: this workbook has an implausible number of distinct strings"},
      {"not a ZIP archive",
       [] { return std::string("PK\3\4 not really"); },
       {},
       "xlsx: this file is not a readable .xlsx workbook: not a zip archive"},
      {"no workbook part",
       [] { return Workbook().SheetXML("S", "").Omit("xl/workbook.xml").Bytes(); },
       {},
       "xlsx: this file is not a workbook (no xl/workbook.xml)"},
      {"no relationships part",
       [] { return Workbook().SheetXML("S", "").Omit("xl/_rels/workbook.xml.rels").Bytes(); },
       {},
       "xlsx: the workbook has no relationships part"},
      {"a sheet part missing",
       [] { return Workbook().SheetXML("S", "").Omit("xl/worksheets/sheet1.xml").Bytes(); },
       {},
       "xlsx: sheet \"S\" is missing from the workbook (xl/worksheets/sheet1.xml)"},
      {"no sheets", [] { return Workbook().Bytes(); }, {}, "xlsx: this workbook has no sheets"},
      {"a sheet without a relationship is skipped",
       [] {
         // The builder's relationships hold rId1 but no rId9, so "Lost" is dropped without an
         // error. The spaces around "Kept" must come back unchanged.
         return WithPart(Workbook().SheetXML("Kept", "<row><c><v>k</v></c></row>"), "xl/workbook.xml",
                         "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Lost\" r:id=\"rId9\"/>"
                         "<sheet name=\" Kept \" r:id=\"rId1\"/></sheets></workbook>");
       },
       {{" Kept ", {{"k"}}}},
       ""},
      {"only sheets without relationships",
       [] {
         // Skipping the only listed sheet leaves none, which gives the same error as a workbook
         // that lists no sheets.
         return WithPart(Workbook().SheetXML("S", ""), "xl/workbook.xml",
                         "<workbook><sheets><sheet name=\"Lost\" id=\"rId9\"/></sheets></workbook>");
       },
       {},
       "xlsx: this workbook has no sheets"},
      {"absolute, relative and climbing targets",
       [] {
         Workbook wb;
         wb.SheetXML("A", "<row><c><v>a</v></c></row>").SheetXML("B", "<row><c><v>b</v></c></row>");
         // The targets cross over, so each sheet shows which part it was given. rId1 is trimmed
         // and taken from the archive root, giving sheet2 and "b". rId2 appears twice and the last
         // one counts: relative to xl/, "../xl//worksheets/sheet1.xml" cleans to
         // xl/worksheets/sheet1.xml and "a".
         wb.Replace("xl/_rels/workbook.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Target=\" /xl/worksheets/sheet2.xml \"/>"
                    "<Relationship Id=\"rId2\" Target=\"worksheets/./sheet2.xml\"/>"
                    "<Relationship Id=\"rId2\" Target=\"../xl//worksheets/sheet1.xml\"/></Relationships>");
         return wb.Bytes();
       },
       {{"A", {{"b"}}}, {"B", {{"a"}}}},
       ""},
      {"an entry name that cleans to a part's name",
       [] {
         xlsxtest::Zip zip;
         Workbook().SheetXML("S", "<row><c><v>first</v></c></row>").AddTo(zip);
         // Entry names are cleaned before they are indexed, so this one collides with the sheet
         // part already added, and the later entry wins.
         zip.Add("xl/./worksheets//sheet1.xml",
                 "<worksheet><sheetData><row><c><v>later</v></c></row></sheetData></worksheet>");
         return zip.Bytes();
       },
       {{"S", {{"later"}}}},
       ""},
      {"stored entries",
       [] {
         xlsxtest::Zip zip;
         for (const auto& [path, content] : Workbook().SheetXML("S", "<row><c><v>s</v></c></row>").Parts()) {
           zip.Add(path, content, true);
         }
         return zip.Bytes();
       },
       {{"S", {{"s"}}}},
       ""},
      {"a UTF-8 declaration in lower case",
       [] {
         // The rows stand directly under the worksheet element, with no sheetData around them, and
         // are read all the same.
         return WithPart(Workbook().SheetXML("S", ""), "xl/worksheets/sheet1.xml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?><worksheet><row><c><v>Қ</v></c></row></worksheet>");
       },
       {{"S", {{"Қ"}}}},
       ""},
      {"another encoding declared",
       [] {
         // The content is plain ASCII, so the refusal rests on the declared encoding alone.
         return WithPart(Workbook().SheetXML("S", ""), "xl/worksheets/sheet1.xml",
                         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet/>");
       },
       {},
       "xlsx: sheet \"S\": XML: encoding \"ISO-8859-1\" declared; parts are read as UTF-8 only"},
      {"a document type declaration",
       [] {
         // The read stops at the declaration itself, so the nested entities are never defined and
         // the reference in the body is never expanded.
         return WithPart(
             Workbook().SheetXML("S", ""), "xl/workbook.xml",
             "<!DOCTYPE workbook [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><workbook>&b;</workbook>");
       },
       {},
       "xlsx: reading the workbook: XML: a document type declaration is not allowed"},
      {"an external entity",
       [] {
         return WithPart(Workbook().SheetXML("S", ""), "xl/_rels/workbook.xml.rels",
                         "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><Relationships/>");
       },
       {},
       "xlsx: reading the workbook relationships: XML: a document type declaration is not allowed"},
      {"an undeclared entity",
       [] {
         // nbsp is predefined in HTML but not in XML. The sheet has no string cells, so this also
         // shows that the shared strings part is read whether or not a cell needs it.
         return WithPart(Workbook().SheetXML("S", ""), "xl/sharedStrings.xml", "<sst><si><t>&nbsp;</t></si></sst>");
       },
       {},
       "xlsx: reading the shared strings: XML error on line 1: undefined entity"},
      {"malformed XML",
       [] { return OneSheet("<row><c></row>"); },
       {},
       "xlsx: sheet \"S\": XML error on line 2: mismatched tag"},
      {"an empty part",
       [] { return WithPart(Workbook().SheetXML("S", ""), "xl/worksheets/sheet1.xml", ""); },
       {},
       "xlsx: sheet \"S\": XML error on line 1: no element found"},
      {"parts one byte short of 256 MiB",
       [] { return xlsxtest::SizedWorkbook(kMaxDecompressedBytes - 1); },
       {{"Big", {}}},
       ""},
      {"parts of exactly 256 MiB: the read that would find the end finds the budget spent",
       [] { return xlsxtest::SizedWorkbook(kMaxDecompressedBytes); },
       {},
       "xlsx: sheet \"Big\": " + kBudgetError},
      {"a part listed twice, one byte short of 256 MiB as read",
       [] { return RepeatedPartWorkbook(kMaxDecompressedBytes - 1, 2); },
       {{"S1", {{"1"}}}, {"S2", {{"1"}}}},
       ""},
      {"a part listed twice, exactly 256 MiB as read",
       [] { return RepeatedPartWorkbook(kMaxDecompressedBytes, 2); },
       {},
       "xlsx: sheet \"S2\": " + kBudgetError},
      {"the shared strings crossing the line",
       [] {
         // The padding alone is 33,554,432 times 8 spaces, exactly the budget, before the tags
         // around it. The archive has no workbook part, yet the error is about the strings: they
         // are read before the workbook part is missed.
         xlsxtest::Zip zip;
         zip.AddRepeated("xl/sharedStrings.xml", "<sst><si><t>", "        ", kMaxDecompressedBytes / 8,
                         "</t></si></sst>");
         return zip.Bytes();
       },
       {},
       "xlsx: reading the shared strings: " + kBudgetError},
  };
}

// A failed ASSERT leaves the whole function, so the cases after it do not run, while a failed
// EXPECT lets the loop go on.
TEST(Read, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.workbook();
    auto sheets = ReadBytes(bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(sheets.has_value());
      EXPECT_EQ(sheets.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(sheets.has_value()) << sheets.error().Message();
    // Comparing whole grids would need 200,000 rows in the table, so only the row count and the
    // last cell are checked. Row number 200000 is index 199999.
    if (c.name == "200,000 rows") {
      ASSERT_EQ(sheets->size(), 1u);
      EXPECT_EQ((*sheets)[0].RowCount(), 200000);
      EXPECT_EQ((*sheets)[0].At(199999, 0), "end");
      continue;
    }
    // Must hold before the loop, which indexes the sheets read by the expected count.
    ASSERT_EQ(sheets->size(), c.sheets.size());
    for (size_t i = 0; i < c.sheets.size(); ++i) {
      EXPECT_EQ((*sheets)[i].Name(), c.sheets[i].first);
      // Dense fills in the gaps of the sparse rows, so the comparison also covers row widths and
      // empty rows, not just the texts.
      EXPECT_EQ(Dense((*sheets)[i]), c.sheets[i].second);
    }
  }
}

// A kilobyte upload whose rows each hold one far-right cell, listed as many sheets: every sheet
// is read, each row as wide as the grid, and only the one text of each row is kept.
TEST(Read, FarRightCellsOnManySheets) {
  // A full grid here would be 40 * 20,000 * 256 = 204,800,000 cells, against 800,000 that hold
  // text.
  std::string bytes = xlsxtest::FarRightWorkbook(40, 20000);
  EXPECT_LT(bytes.size(), 16u * 1024);
  auto sheets = ReadBytes(bytes);
  ASSERT_TRUE(sheets.has_value()) << sheets.error().Message();
  ASSERT_EQ(sheets->size(), 40u);
  for (const Sheet& s : *sheets) {
    ASSERT_EQ(s.RowCount(), 20000);
    auto row = s.RowAt(19999);
    // The width comes from the far cell's position and the size from the cells with text, so one
    // cell in column 255 gives 256 and 1.
    EXPECT_EQ(row.Width(), 256);
    ASSERT_EQ(row.Size(), 1u);
    EXPECT_EQ(row[0].column, 255);
    EXPECT_EQ(row[0].text, "x");
    EXPECT_EQ(row.At(0), "");
  }
  EXPECT_EQ((*sheets)[39].Name(), "S40");
}

// A random-access source that fails is a workbook that cannot be read.
TEST(Read, FailingSource) {
  // Every read fails, whatever the offset, so the size of 1000 passed below is only a claim that
  // the reader cannot confirm.
  struct Failing final : ReaderAt {
    base::Result<size_t> ReadAt(char*, size_t, uint64_t) override { return base::Fail(base::Error::New("disk gone")); }
  } failing;
  auto sheets = Read(failing, 1000);
  ASSERT_FALSE(sheets.has_value());
  // Only the prefix is compared; the wrapped cause after it is left open.
  EXPECT_TRUE(sheets.error().Message().starts_with("xlsx: this file is not a readable .xlsx workbook: "))
      << sheets.error().Message();
}

TEST(Names, ColumnsAndPaths) {
  // Letters count from 1 in base 26 and the result drops by one: AB is 1 * 26 + 2 = 28, so 27.
  // Reading stops at the first digit, so the "$" in "B2$" is not seen, while the "-" in "A-1"
  // comes before a digit and is refused.
  struct {
    std::string reference;
    int column;  // -1: refused
  } columns[] = {{"A1", 0},  {"AB12", 27}, {"iv3", 255}, {"Z", 25},  {"AA", 26},
                 {"B2$", 1}, {"IW1", -1},  {"A-1", -1},  {"1A", -1}, {"", -1}};
  for (const auto& c : columns) {
    auto got = ColumnOf(c.reference);
    EXPECT_EQ(got.has_value() ? *got : -1, c.column) << c.reference;
  }
  // The values sit on both sides of each carry: Z and AA at 25 and 26, AZ and BA at 51 and 52,
  // then the last two columns allowed.
  for (int i : {0, 25, 26, 27, 51, 52, 254, 255}) {
    auto back = ColumnOf(ColumnLetters(i) + "1");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, i) << ColumnLetters(i);
  }
  EXPECT_EQ(ColumnLetters(0), "A");
  EXPECT_EQ(ColumnLetters(26), "AA");
  EXPECT_EQ(ColumnLetters(255), "IV");
  // 676 + 26 + 1 = 703 counted from 1. ColumnLetters is not held to 256 columns, but ColumnOf
  // would refuse this one, so it is not in the round trip above.
  EXPECT_EQ(ColumnLetters(702), "AAA");
  // A ".." with nothing left to remove stays in a relative path and vanishes in a rooted one: in
  // "a/../../b" the first cancels "a" and the second remains, giving "../b", while "/../a" becomes
  // "/a".
  struct {
    std::string in, out;
  } paths[] = {{"", "."},
               {"a//b/./c/", "a/b/c"},
               {"xl/../x.xml", "x.xml"},
               {"../a", "../a"},
               {"/../a", "/a"},
               {"a/../../b", "../b"},
               {"/", "/"},
               {"./", "."}};
  for (const auto& p : paths) EXPECT_EQ(CleanPath(p.in), p.out) << p.in;
}

}  // namespace
}  // namespace xlsx
