// Shared pieces of the form tests: posting field sets to a running server
// and reading back what the ledger stored, straight from data/app.db.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/server.h"

namespace korvant::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One ledger line: account, debit, credit, currency.
struct Line {
  std::string account;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::string currency;
  friend bool operator==(const Line&, const Line&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.account << " D" << l.debit << " C" << l.credit << " " << l.currency << "}";
}

// A field set with some fields replaced, added (when missing) or removed
// (value nullopt).
inline Fields With(Fields base,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  for (const auto& [name, value] : changes) {
    auto it = std::find_if(base.begin(), base.end(), [&n = name](const auto& f) { return f.first == n; });
    if (!value) {
      if (it != base.end()) base.erase(it);
    } else if (it != base.end()) {
      it->second = *value;
    } else {
      base.emplace_back(name, *value);
    }
  }
  return base;
}

inline httplib::Result PostUrlEncoded(const LoggedInServer& s, const std::string& path,
                                      const Fields& fields) {
  httplib::Params params(fields.begin(), fields.end());
  return s.PostForm(path, params);
}

// A PDF-looking file for the "attachment" part.
struct Upload {
  std::string filename;
  std::string content;
};

inline httplib::Result PostMultipart(const LoggedInServer& s, const std::string& path,
                                     const Fields& fields,
                                     const std::optional<Upload>& upload = std::nullopt) {
  httplib::MultipartFormDataItems items;
  for (const auto& [k, v] : fields) items.push_back({k, v, "", ""});
  if (upload) items.push_back({"attachment", upload->content, upload->filename, "application/pdf"});
  return s.PostMultipart(path, items);
}

inline httplib::Result Send(const LoggedInServer& s, const std::string& method,
                            const std::string& path) {
  auto c = s.server->Client();
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = s.Headers();
  auto res = std::make_unique<httplib::Response>();
  httplib::Error err = httplib::Error::Success;
  if (!c->send(req, *res, err)) return httplib::Result(nullptr, err);
  return httplib::Result(std::move(res), err);
}

// Read-only view of the server's database.
class Ledger {
 public:
  explicit Ledger(const std::filesystem::path& dir)
      : db_((dir / "data" / "app.db").string(), SQLite::OPEN_READONLY) {
    db_.exec("PRAGMA busy_timeout = 5000");
  }

  std::int64_t LogCount() { return db_.execAndGet("SELECT count(*) FROM event_logs").getInt64(); }

  struct Record {
    std::string event_id, label, date, created_by, source, status;
    std::vector<Line> lines;
    nlohmann::json attachments;
  };
  // The most recently appended record.
  Record Newest() {
    SQLite::Statement q(db_,
                        "SELECT event_id, label, date, created_by, source, status, entries, "
                        "attachments FROM event_logs ORDER BY rowid DESC LIMIT 1");
    EXPECT_TRUE(q.executeStep());
    Record r{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
             q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
             {}, nlohmann::json::parse(q.getColumn(7).getString())};
    auto entries = nlohmann::json::parse(q.getColumn(6).getString());
    for (const auto& e : entries) {
      r.lines.push_back({e["AccountID"], e["Debit"], e["Credit"], e["Currency"]});
    }
    return r;
  }

  // The projected lines of an event (lines of zero are never projected).
  std::vector<Line> Projected(const std::string& event_id) {
    SQLite::Statement q(db_,
                        "SELECT account_id, debit, credit, currency FROM entries WHERE event_id = ? "
                        "ORDER BY account_id");
    q.bind(1, event_id);
    std::vector<Line> out;
    while (q.executeStep()) {
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(),
                     q.getColumn(2).getInt64(), q.getColumn(3).getString()});
    }
    return out;
  }

  // path, filename, type, size of the registered attachments of an event.
  std::vector<std::vector<std::string>> Attachments(const std::string& event_id) {
    SQLite::Statement q(db_,
                        "SELECT id, filepath, filename, mime_type, size_bytes FROM attachments "
                        "WHERE event_id = ?");
    q.bind(1, event_id);
    std::vector<std::vector<std::string>> out;
    while (q.executeStep()) {
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                     q.getColumn(2).getString(), q.getColumn(3).getString(),
                     q.getColumn(4).getString()});
    }
    return out;
  }

  SQLite::Database& db() { return db_; }

 private:
  SQLite::Database db_;
};

// One posted field set and what must come of it.
struct FormCase {
  std::string name;
  Fields fields;
  int status;
  std::string body;               // the exact answer, or a regex when body_regex
  std::vector<Line> lines = {};   // the record's lines in order; none: nothing stored
  bool body_regex = false;
};

// Lines of a record minus the zero ones, sorted by account: what the
// projection keeps of a record that nets nothing.
inline std::vector<Line> NonZeroSorted(std::vector<Line> lines) {
  std::erase_if(lines, [](const Line& l) { return l.debit == 0 && l.credit == 0; });
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.account < b.account; });
  return lines;
}

// Checks the answer to one case, and that exactly one record with the
// expected lines (and their projection) was stored, or none for a refusal.
// Returns the stored record when there is one.
inline std::optional<Ledger::Record> ExpectCase(const LoggedInServer& s, const FormCase& c,
                                                const httplib::Result& res,
                                                std::int64_t log_count_before) {
  SCOPED_TRACE(c.name);
  EXPECT_TRUE(res) << "no answer";
  if (!res) return std::nullopt;
  EXPECT_EQ(res->status, c.status);
  if (c.body_regex) {
    EXPECT_TRUE(std::regex_match(res->body, std::regex(c.body))) << res->body;
  } else {
    EXPECT_EQ(res->body, c.body);
  }
  Ledger ledger(s.dir.path());
  if (c.lines.empty()) {
    EXPECT_EQ(ledger.LogCount(), log_count_before) << "a refused form stored a record";
    return std::nullopt;
  }
  EXPECT_EQ(ledger.LogCount(), log_count_before + 1);
  auto r = ledger.Newest();
  EXPECT_EQ(r.lines, c.lines);
  EXPECT_EQ(ledger.Projected(r.event_id), NonZeroSorted(c.lines));
  return r;
}

inline std::int64_t LogCount(const LoggedInServer& s) { return Ledger(s.dir.path()).LogCount(); }

}  // namespace korvant::testing
