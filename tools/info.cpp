/*
 * Prints what is known of an opened table as key and value lines, then a listing of its fields.
 * Most values come from the identification and the filter library handed in. Two things are still
 * read here: a sample of the table's text, to score the candidate code pages against the one
 * chosen, and the memo file beside the table. A memo file that cannot be opened becomes part of
 * the text, not an error. The passed decoder turns field names into text, while the scoring builds
 * a decoder of its own from the encoding's name.
 */
#include "info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codepage.h"
#include "field_types.h"
#include "hex.h"

namespace dbfview {

using vwhost::hexByte;

void printInfo(OutBuffer &out, vwhost::Decoder &decoder, const InfoInput &in) {
  const vwhost::Identification &id = in.id;
  const vwhost::FilterLibrary &lib = in.library;
  auto line = [&](const char *key, const std::string &value) {
    out.put(key);
    // The subtraction is unsigned, so a key longer than 18 characters would wrap to a huge count.
    // The longest keys here, such as "language driver:", have 16, which leaves two blanks; values
    // start in column 19.
    out.spaces(18 - std::strlen(key));
    out.put(vwhost::terminalSafe(value));  // names come from the table and the command line
    out.put('\n');
  };
  if (in.file.isStream())
    line("file:", in.name + " (a stream, read as it arrives: its header promises " + std::to_string(id.fileSize) + " bytes)");
  else
    line("file:", in.name + " (" + std::to_string(id.fileSize) + " bytes)");
  line("table:", (id.versionName.empty() ? "unknown" : id.versionName) + " (version byte " + hexByte(id.version) + ")");
  line("filter type:", in.typeName + " (type id " + std::to_string(id.typeId) + ")");
  if (!id.ok()) line("problem:", id.problem + " (read with --force)");
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", id.lastUpdateYear, id.lastUpdateMonth, id.lastUpdateDay);
  line("last update:", date);
  std::string records = std::to_string(id.recordCount) + " in the header";
  // Both counts are shown when the file holds fewer records than it claims: 100 counted and 80
  // present reads "100 in the header, 80 in the file".
  if (id.recordsPresent < id.recordCount) records += ", " + std::to_string(id.recordsPresent) + " in the file";
  line("records:", records);
  line("header length:", std::to_string(id.headerLength) + " bytes");
  line("record length:", std::to_string(id.recordLength) + " bytes");
  line("fields:", std::to_string(id.fields.size()));
  line("columns:", std::to_string(in.columns));
  // Null for a byte that names no code page, so it is tested before the label is read.
  const vwhost::LanguageDriver *d = vwhost::languageDriver(id.languageDriver);
  line("language driver:", hexByte(id.languageDriver) + (d != nullptr ? std::string(" ") + d->label : " (names no code page)"));
  line("text decoded as:", in.encoding + ", " + in.encodingWhy);
  // How the text reads in the candidate code pages, so that a guess (or a
  // named page) can be weighed.  Multi-byte pages have no score.
  if (const vwhost::Decoder chosen(in.encoding); chosen.singleByte() && chosen.asciiCompatible()) {
    in.file.setPatience(250);  // of a stream, what comes at once, as the code page was chosen
    const vwhost::TextSample sample = vwhost::sampleTable(in.file, id);
    // The longer patience is for the sample alone. It is set back to 0, not to whatever value it
    // had before.
    in.file.setPatience(0);
    const vwhost::TextScores scores = vwhost::scoreText(sample, in.encoding);
    const auto named = [](const vwhost::PageScore &p) {
      std::string s = p.encoding;
      // The first look-alike opens the bracket and later ones follow a comma: A with B and C alike
      // gives "A (alike: B, C)".
      for (size_t i = 0; i < p.alike.size(); ++i) s += (i == 0 ? " (alike: " : ", ") + p.alike[i];
      return p.alike.empty() ? s : s + ")";
    };
    const auto fixed = [](double v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", v);
      return std::string(buf);
    };
    if (scores.pages.empty()) {
      line("text reads best:", "in any code page (its text is ASCII)");
    } else {
      const vwhost::PageScore &best = scores.pages[0];
      line("text reads best:", named(best) + ", score " + fixed(best.score) + " over " +
                                   std::to_string(scores.characters) + " characters");
      // Pages that read the sample alike share one entry, so a single entry leaves no second one
      // to index or compare with.
      if (scores.pages.size() < 2) line("runner-up:", "none: every candidate reads it alike");
      else
        line("runner-up:", named(scores.pages[1]) + ", score " + fixed(scores.pages[1].score) + ", " +
                               fixed(scores.margin()) + " behind");
    }
  }

  // The memo file --memo named, else the one beside the table, found by the
  // table's own name.
  bool memoFields = false;
  const dbf::Descriptors layout = id.layout;
  for (const auto &f : id.fields) {
    // The type byte is judged together with the field's length and the table's layout, as in the
    // kind column below. One memo field is enough to have a memo file looked for.
    const dbf::Render r = dbf::fieldType(f.type, f.length, layout).render;
    memoFields |= r == dbf::Render::kMemoText || r == dbf::Render::kMemoBinary;
  }
  if (in.memo != nullptr) {
    line("memo file:", in.memo->name() + " (" + std::to_string(in.memo->size()) + " bytes, named by --memo)");
  } else if (memoFields || (id.version & 0x80) != 0) {
    // Reached when a field is a memo or the version byte has its high bit set, as 0x83 has and
    // 0x03 has not. Other tables get no memo line unless --memo was given.
    std::string memo = "none found beside the table", refused;
    if (!in.file.hasFolder()) memo = "not looked for (no folder)";
    else
      for (const char *ext : {".dbt", ".fpt", ".smt"}) {
        bool missing = true;
        auto opened = in.file.openCompanion(ext, &missing);
        if (!opened) {
          // Keeps the first reason found and goes on: a missing companion is no reason, and a
          // later extension may still open.
          if (!missing && refused.empty()) refused = opened.error();
          continue;
        }
        auto size = (*opened)->size();
        memo = (*opened)->name() + " (" + (size ? std::to_string(*size) : std::string("?")) + " bytes)";
        // The first companion that opens wins, so a .dbt refused earlier is not reported once the
        // .fpt has opened.
        refused.clear();
        break;
      }
    // One there but not used says what it is and why (a link, a FIFO, ...).
    if (!refused.empty()) memo = "none used: " + refused;
    line("memo file:", memo);
  }
  line("filter:", lib.path());
  std::string ids;
  for (uint16_t t : lib.typeIds()) ids += (ids.empty() ? "" : ", ") + std::to_string(t) + " " + lib.typeName(t);
  line("filter types:", ids);
  line("filter marker:", vwhost::hexWord(lib.marker()));
  line("filter built:", lib.buildDate() + " " + lib.buildTime());

  // Names of up to 11 bytes take 13 columns; a level 7 table's longer ones widen them all.
  std::vector<std::string> names;
  size_t nameWidth = 12;
  for (const auto &f : id.fields) {
    std::string fieldName;
    decoder.decode(f.name, fieldName);
    // Made fit for the terminal before it is measured, so that the width is that of the text
    // printed.
    names.push_back(vwhost::terminalSafe(fieldName));
    // The extra 1 and the 1 added when padding keep two blanks after the longest name. A name 11
    // wide gives 12 and changes nothing; one 20 wide gives 21, a column of 22.
    nameWidth = std::max(nameWidth, vwhost::displayWidth(names.back()) + 1);
  }
  out.put("\n  #  name");
  // The 4 is the length of "name", printed just before. The five characters ahead of it match the
  // "%3zu  " that starts each row.
  out.spaces(nameWidth + 1 - 4);
  out.put("type   length  decimals  kind\n");
  for (size_t i = 0; i < id.fields.size(); ++i) {
    const auto &f = id.fields[i];
    const std::string &fieldName = names[i];
    // A blank, a control byte or a byte from 0x7F up would be invisible or break the columns, so
    // it is shown in hex.
    const bool printable = f.type >= 0x21 && f.type < 0x7F;
    const std::string type = printable ? std::string(1, f.type) : hexByte(static_cast<uint8_t>(f.type));
    char head[32], tail[48];
    std::snprintf(head, sizeof head, "%3zu  ", i + 1);
    std::snprintf(tail, sizeof tail, "%-5s %7u  %8u  %s\n", type.c_str(), f.length, f.decimals,
                  dbf::valueKindName(dbf::fieldType(f.type, f.length, layout).kind));
    out.put(head);
    out.put(fieldName);
    // The min() keeps the unsigned subtraction from wrapping, should a name ever be wider than
    // nameWidth.
    out.spaces(nameWidth + 1 - std::min(nameWidth, vwhost::displayWidth(fieldName)));
    out.put(tail);
  }
}

}  // namespace dbfview
