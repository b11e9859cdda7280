// The saved automatic Z reports: their list and their download.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/server/static.h"

namespace server {

namespace {

constexpr std::string_view kReportsURL = "/api/manager/reports/";

}  // namespace

// An unset folder or one that cannot be opened gives an empty list, not an error, so the list
// route then answers "[]".
std::vector<SavedReport> ListReports(const std::string& folder) {
  std::vector<SavedReport> out;
  if (folder.empty()) return out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.ends_with(".txt")) continue;
    // What the entry itself is: a link is not followed to what it names.
    struct stat info {};
    // The entry is looked up relative to the open folder. Folders and pipes named like reports
    // drop out here, as does an entry removed since readdir returned it.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    out.push_back(SavedReport{.name = std::string(name), .url = std::string(kReportsURL) + std::string(name)});
  }
  ::closedir(dir);
  // readdir promises no order. Descending names put the newest first when the names differ only in
  // their fixed-width time stamp: "20260310T180000Z" comes before "20260309T180000Z".
  std::sort(out.begin(), out.end(), [](const SavedReport& a, const SavedReport& b) { return a.name > b.name; });
  return out;
}

// DownloadFiscalReport puts the name into a quoted header value and a folder look-up, so quotes,
// control bytes and both slashes are refused. The ending is case-sensitive, as in ListReports.
bool ValidReportName(std::string_view name) {
  if (!name.ends_with(".txt")) return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '"' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

Response Server::FiscalReports(Request& request) {
  auto manager = RequireManager(request);
  // The error already holds the complete refusal, so it is sent as it is, before the folder is
  // read.
  if (!manager) return std::move(manager.error());
  Response response;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  base::AppendJSON(response.body, ListReports(reports_dir_), kSavedReportJSON);
  response.body.push_back('\n');
  return response;
}

Response Server::DownloadFiscalReport(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  std::string name = request.Param("name");
  if (!ValidReportName(name)) return Error(400, "bad_name");
  if (reports_dir_.empty()) return Text(404, "404 page not found");
  Response response = ServeFolderFile(request, reports_dir_, name);
  // The name can be joined in unescaped only because ValidReportName has passed it. The header is
  // set on whatever ServeFolderFile returns, a 404 included.
  response.headers.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  return response;
}

}  // namespace server
