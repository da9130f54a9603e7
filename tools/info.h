// --info: the table's facts as identification reads them, the code page
// its text is decoded in and why, and the filter that reads it.
#ifndef DBFVIEW_INFO_H
#define DBFVIEW_INFO_H

#include <string>

#include "block_file.h"
#include "filter_library.h"
#include "identify.h"
#include "memo.h"
#include "output.h"
#include "text.h"

namespace dbfview {

struct InfoInput {
  std::string name;  // the file as the user named it
  const vwhost::Identification &id;
  const std::string &typeName;  // the filter's name for the type it opened
  std::string encoding, encodingWhy;
  const vwhost::FilterLibrary &library;
  vwhost::FileBlock &file;
  size_t columns;  // columns the filter reports
  const vwhost::MemoFile *memo = nullptr;  // the one --memo named, if any
};

void printInfo(OutBuffer &out, vwhost::Decoder &decoder, const InfoInput &in);

}  // namespace dbfview

#endif  // DBFVIEW_INFO_H
