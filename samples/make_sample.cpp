// Writes the sample table samples/staff.dbf and its memo file staff.dbt:
// character, numeric, date, logical and memo fields, a deleted record, and
// text in code page 1252 with the language driver byte that says so.
//
//   make_sample OUTDIR
//
// The output is the same on every run, so the committed files can be
// checked against it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Field {
  const char *name;
  char type;
  uint8_t length, decimals;
};

constexpr Field kFields[] = {
    {"NAME", 'C', 20, 0}, {"CITY", 'C', 20, 0}, {"SALARY", 'N', 9, 2},
    {"HIRED", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0},
};

struct Record {
  bool deleted;
  const char *values[6];  // code page 1252 bytes; NOTES holds the memo text
};

// \xE9 é, \xFA ú, \xF1 ñ, \xE1 á, \xEB ë, \xED í, \xF8 ø, \xE5 å, \xE7 ç, \xE3 ã, \x80 €
constexpr Record kRecords[] = {
    {false, {"Jos\xE9 N\xFA\xF1" "ez", "M\xE1laga", "52000.00", "20190304", "T", "Team lead since 2021."}},
    {false, {"Zo\xEB Bront\xEB", "Reykjav\xEDk", "48250.50", "20200115", "Y", "Speaks four languages.\r\nPrefers e-mail."}},
    {true, {"Old Entry", "Nowhere", "0.00", "19991231", "F", ""}},
    {false, {"S\xF8ren Kierkeg\xE5rd", "K\xF8" "benhavn", "61000.00", "20151001", "N", ""}},
    {false, {"Chlo\xE9 \"Clo\" Martin", "Lyon, Croix-Rousse", "39999.99", "20230630", "?", "Bonus: \x80" "500."}},
    {false, {"Ana Ruiz", "S\xE3o Paulo", "", "", " ", ""}},
};

constexpr uint8_t kLanguageDriver = 0x03;  // Windows ANSI, code page 1252
constexpr size_t kBlock = 512;

void put16(std::string &b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

bool write(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  constexpr size_t nFields = sizeof kFields / sizeof kFields[0];
  constexpr size_t nRecords = sizeof kRecords / sizeof kRecords[0];

  // The memo file: block 0 holds the next free block; each memo is its
  // text and two 0x1A bytes, in whole blocks.
  std::string memo(kBlock, '\0');
  std::vector<std::string> memoRefs;
  for (const Record &r : kRecords) {
    const std::string text = r.values[5];
    if (text.empty()) {
      memoRefs.emplace_back(10, ' ');
      continue;
    }
    char ref[24];
    std::snprintf(ref, sizeof ref, "%10zu", memo.size() / kBlock);
    memoRefs.emplace_back(ref);
    std::string body = text + "\x1A\x1A";
    body.resize((body.size() + kBlock - 1) / kBlock * kBlock, '\0');
    memo += body;
  }
  const size_t nextFree = memo.size() / kBlock;
  for (int i = 0; i < 4; ++i) memo[i] = static_cast<char>((nextFree >> (8 * i)) & 0xFF);

  const unsigned headerLength = 32 + 32 * nFields + 1;
  unsigned recordLength = 1;
  for (const Field &f : kFields) recordLength += f.length;

  std::string t(headerLength, '\0');
  t[0] = static_cast<char>(0x83);  // dBase III with a memo file
  t[1] = 124;                      // last update 2024-06-01
  t[2] = 6;
  t[3] = 1;
  t[4] = static_cast<char>(nRecords);
  put16(t, 8, headerLength);
  put16(t, 10, recordLength);
  t[29] = static_cast<char>(kLanguageDriver);
  for (size_t i = 0; i < nFields; ++i) {
    const size_t d = 32 + 32 * i;
    t.replace(d, std::string(kFields[i].name).size(), kFields[i].name);
    t[d + 11] = kFields[i].type;
    t[d + 16] = static_cast<char>(kFields[i].length);
    t[d + 17] = static_cast<char>(kFields[i].decimals);
  }
  t[headerLength - 1] = 0x0D;
  for (size_t r = 0; r < nRecords; ++r) {
    t += kRecords[r].deleted ? '*' : ' ';
    for (size_t i = 0; i < nFields; ++i) {
      std::string v = i == 5 ? memoRefs[r] : kRecords[r].values[i];
      const std::string pad(kFields[i].length - v.size(), ' ');
      t += kFields[i].type == 'N' ? pad + v : v + pad;
    }
  }
  t += '\x1A';

  if (!write(dir + "/staff.dbf", t) || !write(dir + "/staff.dbt", memo)) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
