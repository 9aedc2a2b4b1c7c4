/*
 * Stores notes in three tables: one notes row per note, notes_life rows mapping a year to a life
 * in months, and notes_state rows holding one balance per year, currency and state type. Writes
 * run through inWriteTransaction, which commits only when every step succeeds. An update upserts
 * the row on account_id and then clears and rewrites the note's life and state rows. Reads take
 * one connection and one read transaction and scan the note rows into a map keyed by identifier;
 * attachLifeAndUltimos then fills in life spans and states with IN queries of at most
 * kNotesPerQuery identifiers.
 */
#include "store/notes.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace korvant::store {

namespace {

// The notes of one IN (...) list; kept well below SQLite's limit on bound
// parameters (32766).
constexpr std::size_t kNotesPerQuery = 500;

constexpr const char* kNoteColumns =
    "SELECT id, label, section, account_id, scrap_value, fifo FROM notes";

using NoteSet = std::unordered_map<NoteID, Note>;

// One statement is prepared per row. The type column holds the NoteStateType value as an integer,
// which stateAccessor maps back when reading.
Status insertNoteStateTx(SQLite::Database& tx, const NoteID& id, int year,
                         const Currency& currency, const UltimoBalance& balance,
                         NoteStateType t) {
  try {
    SQLite::Statement q(tx,
                        "INSERT INTO notes_state (note_id, year, currency, debit, credit, type) "
                        "VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, id.str());
    q.bind(2, year);
    q.bind(3, currency.str());
    q.bind(4, balance.Debit);
    q.bind(5, balance.Credit);
    q.bind(6, static_cast<int>(t));
    q.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert note state (type=" + std::to_string(t) + ")",
                       SqlError(e));
  }
  return Status::Ok();
}

// For each year, the ultimo, depreciation and primo maps are written in that order, each currency
// in map order. The first failing row stops the loop, and the caller's transaction discards the
// rows already written.
Status insertAllNoteStates(SQLite::Database& tx, const Note& note) {
  for (const auto& [year, state] : note.YearStates) {
    const std::pair<const BalanceByCurrency*, NoteStateType> kinds[] = {
        {&state.Ultimos, StateUltimo},
        {&state.Depreciation, StateDepreciation},
        {&state.Primos, StatePrimo},
    };
    for (const auto& [balances, type] : kinds) {
      for (const auto& [currency, balance] : *balances) {
        Status s = insertNoteStateTx(tx, note.ID, year, currency, balance, type);
        if (!s.ok()) return s;
      }
    }
  }
  return Status::Ok();
}

Status insertLifeSpans(SQLite::Database& tx, const Note& note) {
  try {
    // One prepared statement serves every year; reset readies it for the next execution, and all
    // three values are bound again each time.
    SQLite::Statement q(tx, "INSERT INTO notes_life (note_id, year, life_months) VALUES (?, ?, ?)");
    for (const auto& [year, months] : note.LifeSpan) {
      q.reset();
      q.bind(1, note.ID.str());
      q.bind(2, year);
      q.bind(3, months);
      q.exec();
    }
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert note life", SqlError(e));
  }
  return Status::Ok();
}

// The parameter order matches the column list of both insert statements. FiFo is stored as 1 or 0
// and read back as true only for 1.
void bindNote(SQLite::Statement& q, const Note& note) {
  q.bind(1, note.ID.str());
  q.bind(2, note.Label);
  q.bind(3, note.Section.str());
  q.bind(4, note.Account.str());
  q.bind(5, note.ScrapValue);
  q.bind(6, note.FiFo ? 1 : 0);
}

Status execStep(SQLite::Database& tx, const std::string& sql, const NoteID& id,
                const char* context) {
  try {
    SQLite::Statement q(tx, sql);
    q.bind(1, id.str());
    q.exec();
  } catch (const std::exception& e) {
    return Error::Wrap(context, SqlError(e));
  }
  return Status::Ok();
}

// Runs body inside a write transaction: committed when body succeeds, rolled
// back otherwise.
template <class Body>
Status inWriteTransaction(Db& db, Body body) {
  std::optional<Conn> conn;
  std::optional<WriteTransaction> tx;  // declared after conn: rolls back before it is returned
  try {
    conn.emplace(db.Acquire());
    tx.emplace(**conn);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to begin transaction", SqlError(e));
  }
  // The body works on the acquired connection. Its failure is returned as is, and a failing commit
  // gives the SQL error without a wrapping message.
  Status s = body(**conn);
  if (!s.ok()) return s;  // the transaction's destructor rolls back
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return Status::Ok();
}

// scanNoteRow: one row of kNoteColumns.
Result<Note> scanNoteRow(const SQLite::Statement& q) {
  // Columns are read in kNoteColumns order. The first failing column is returned without a
  // wrapping message; callers add one.
  auto id = ColumnText(q, 0);
  if (!id.ok()) return id.error();
  auto label = ColumnText(q, 1);
  if (!label.ok()) return label.error();
  auto section = ColumnText(q, 2);
  if (!section.ok()) return section.error();
  auto account = ColumnText(q, 3);
  if (!account.ok()) return account.error();
  auto scrap = ColumnInt64(q, 4);
  if (!scrap.ok()) return scrap.error();
  auto fifo = ColumnInt64(q, 5);
  if (!fifo.ok()) return fifo.error();
  Note note;
  note.ID = NoteID(*id);
  note.Label = *label;
  note.Section = SectionName(*section);
  note.Account = AccountID(*account);
  note.ScrapValue = *scrap;
  note.FiFo = *fifo == 1;
  return note;
}

Status attachChunk(SQLite::Database& conn, NoteSet& notes, const std::vector<NoteID>& ids) {
  std::string placeholders;
  // One placeholder per identifier: three identifiers give "?,?,?".
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";

  std::unique_ptr<SQLite::Statement> life;
  try {
    life = std::make_unique<SQLite::Statement>(
        conn, "SELECT note_id, year, life_months FROM notes_life WHERE note_id IN (" +
                  placeholders + ")");
    for (std::size_t i = 0; i < ids.size(); ++i) life->bind(static_cast<int>(i) + 1, ids[i].str());
  } catch (const std::exception& e) {
    return Error::Wrap("failed to query notes_life", SqlError(e));
  }
  try {
    while (life->executeStep()) {
      auto note_id = ColumnText(*life, 0);
      if (!note_id.ok()) return Error::Wrap("failed to scan note life", note_id.error());
      auto year = ColumnInt64(*life, 1);
      if (!year.ok()) return Error::Wrap("failed to scan note life", year.error());
      auto months = ColumnInt64(*life, 2);
      if (!months.ok()) return Error::Wrap("failed to scan note life", months.error());
      auto it = notes.find(NoteID(*note_id));
      // Rows whose note is not in the set are skipped, and a repeated year overwrites the earlier
      // months.
      if (it == notes.end()) continue;
      it->second.LifeSpan[static_cast<int>(*year)] = static_cast<int>(*months);
    }
  } catch (const std::exception& e) {
    return Error::Wrap("failed reading notes_life rows", SqlError(e));
  }

  std::unique_ptr<SQLite::Statement> states;
  try {
    states = std::make_unique<SQLite::Statement>(
        conn,
        "SELECT note_id, year, currency, debit, credit, type FROM notes_state WHERE note_id IN (" +
            placeholders + ")");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      states->bind(static_cast<int>(i) + 1, ids[i].str());
    }
  } catch (const std::exception& e) {
    return Error::Wrap("failed to query notes_state", SqlError(e));
  }
  try {
    while (states->executeStep()) {
      auto note_id = ColumnText(*states, 0);
      if (!note_id.ok()) return Error::Wrap("failed to scan note state", note_id.error());
      auto year = ColumnInt64(*states, 1);
      if (!year.ok()) return Error::Wrap("failed to scan note state", year.error());
      auto currency = ColumnText(*states, 2);
      if (!currency.ok()) return Error::Wrap("failed to scan note state", currency.error());
      auto debit = ColumnInt64(*states, 3);
      if (!debit.ok()) return Error::Wrap("failed to scan note state", debit.error());
      auto credit = ColumnInt64(*states, 4);
      if (!credit.ok()) return Error::Wrap("failed to scan note state", credit.error());
      auto type = ColumnInt64(*states, 5);
      if (!type.ok()) return Error::Wrap("failed to scan note state", type.error());
      auto it = notes.find(NoteID(*note_id));
      if (it == notes.end()) continue;
      // The year entry is created before the type is checked. An unknown type fails the whole read
      // with the note and year named, and a repeated currency for the same year and kind
      // overwrites the earlier balance.
      NoteYear& note_year = it->second.YearStates[static_cast<int>(*year)];
      auto balances = stateAccessor(note_year, static_cast<NoteStateType>(*type));
      if (!balances.ok()) {
        return Error::Wrap("note " + it->first.str() + " year " + std::to_string(*year),
                           balances.error());
      }
      (**balances)[Currency(*currency)] = UltimoBalance{*debit, *credit};
    }
  } catch (const std::exception& e) {
    return Error::Wrap("failed reading notes_state rows", SqlError(e));
  }
  return Status::Ok();
}

// attachLifeAndUltimos: completes the notes with their life spans and states.
Status attachLifeAndUltimos(SQLite::Database& conn, NoteSet& notes) {
  std::vector<NoteID> ids;
  ids.reserve(std::min(notes.size(), kNotesPerQuery));
  for (const auto& entry : notes) {
    ids.push_back(entry.first);
    // Identifiers are sent in chunks: 1200 notes give queries for 500, 500 and 200. Exactly 1000
    // give two full chunks and leave ids empty, so an empty IN list is never sent.
    if (ids.size() == kNotesPerQuery) {
      Status s = attachChunk(conn, notes, ids);
      if (!s.ok()) return s;
      ids.clear();
    }
  }
  if (ids.empty()) return Status::Ok();
  return attachChunk(conn, notes, ids);
}

// queryNotes: runs a note query and completes its notes, all in one read
// transaction.
Result<std::vector<Note>> queryNotes(Db& db, const std::string& sql, const SectionName* section) {
  NoteSet notes;
  try {
    auto conn = db.Acquire();
    ReadTransaction read(*conn);
    {
      std::unique_ptr<SQLite::Statement> q;
      try {
        q = std::make_unique<SQLite::Statement>(*conn, sql);
        // Only the section query has a placeholder, so a null section means there is nothing to
        // bind.
        if (section != nullptr) q->bind(1, section->str());
      } catch (const std::exception& e) {
        return Error::Wrap("failed to query notes", SqlError(e));
      }
      try {
        while (q->executeStep()) {
          auto note = scanNoteRow(*q);
          if (!note.ok()) return Error::Wrap("failed to scan note", note.error());
          NoteID id = note->ID;
          notes[id] = std::move(*note);
        }
      } catch (const std::exception& e) {
        return Error::Wrap("failed reading note rows", SqlError(e));
      }
    }
    // The row statement's block has ended, so the child queries run on the same connection inside
    // the same read transaction.
    Status s = attachLifeAndUltimos(*conn, notes);
    if (!s.ok()) return s.error();
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  // Notes are keyed by identifier, so the list follows the map's iteration order, not the order of
  // the SQL rows.
  std::vector<Note> list;
  list.reserve(notes.size());
  for (auto& entry : notes) list.push_back(std::move(entry.second));
  return list;
}

}  // namespace

// Stored type values outside 0 to 2 match no case and fall through to the error.
Result<BalanceByCurrency*> stateAccessor(NoteYear& year, NoteStateType t) {
  switch (t) {
    case StateUltimo: return &year.Ultimos;
    case StateDepreciation: return &year.Depreciation;
    case StatePrimo: return &year.Primos;
  }
  return Error("unknown note state type " + std::to_string(static_cast<int>(t)));
}

Status InsertNotes(Db& db, const Note& note) {
  // The note row, its life spans and its states commit together. A second note for the same
  // account fails on the row insert, and the transaction rolls back.
  return inWriteTransaction(db, [&](SQLite::Database& tx) -> Status {
    try {
      SQLite::Statement q(tx,
                          "INSERT INTO notes (id, label, section, account_id, scrap_value, fifo) "
                          "VALUES (?, ?, ?, ?, ?, ?)");
      bindNote(q, note);
      q.exec();
    } catch (const std::exception& e) {
      return Error::Wrap("failed to insert note", SqlError(e));
    }
    Status s = insertLifeSpans(tx, note);
    if (!s.ok()) return s;
    return insertAllNoteStates(tx, note);
  });
}

namespace {

// The replacement of one note inside the caller's transaction.
Status updateFullNoteTx(SQLite::Database& tx, const Note& note) {
  try {
    // The conflict is on account_id, and the update sets neither id nor account_id, so the stored
    // identifier stays. The child rows below are cleared and rewritten by note.ID, which is why
    // note.ID has to match that stored identifier.
    SQLite::Statement q(tx,
                        "INSERT INTO notes (id, label, section, account_id, scrap_value, fifo) "
                        "VALUES (?, ?, ?, ?, ?, ?) "
                        "ON CONFLICT(account_id) DO UPDATE SET label = excluded.label, "
                        "section = excluded.section, scrap_value = excluded.scrap_value, "
                        "fifo = excluded.fifo");
    bindNote(q, note);
    q.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert note", SqlError(e));
  }
  // Clearing before inserting drops the years and currencies the note no longer has; without it
  // their old rows would remain.
  Status s = execStep(tx, "DELETE FROM notes_life WHERE note_id = ?", note.ID,
                      "failed to clear note life");
  if (!s.ok()) return s;
  s = execStep(tx, "DELETE FROM notes_state WHERE note_id = ?", note.ID,
               "failed to clear note state");
  if (!s.ok()) return s;
  s = insertLifeSpans(tx, note);
  if (!s.ok()) return s;
  return insertAllNoteStates(tx, note);
}

}  // namespace

Status UpdateFullNotes(Db& db, const Note& note) {
  return inWriteTransaction(db, [&](SQLite::Database& tx) { return updateFullNoteTx(tx, note); });
}

Status UpdateAllFullNotes(Db& db, const std::vector<Note>& notes) {
  // All notes share one transaction, so the first failing note returns its error and the rollback
  // undoes the notes already replaced.
  return inWriteTransaction(db, [&](SQLite::Database& tx) -> Status {
    for (const Note& note : notes) {
      Status s = updateFullNoteTx(tx, note);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  });
}

Result<std::vector<Note>> RetrieveAllNotes(Db& db) {
  return queryNotes(db, kNoteColumns, nullptr);
}

Result<std::vector<Note>> RetrieveNotesBySection(Db& db, const SectionName& section) {
  return queryNotes(db, std::string(kNoteColumns) + " WHERE section = ?", &section);
}

Result<Note> RetrieveNoteByID(Db& db, const NoteID& id) {
  NoteSet notes;
  try {
    auto conn = db.Acquire();
    ReadTransaction read(*conn);
    {
      SQLite::Statement q(*conn, std::string(kNoteColumns) + " WHERE id = ?");
      q.bind(1, id.str());
      // No row gives the no-rows error, wrapped as a scan failure.
      if (!q.executeStep()) return Error::Wrap("failed to scan note", NoRows());
      auto note = scanNoteRow(q);
      if (!note.ok()) return Error::Wrap("failed to scan note", note.error());
      NoteID key = note->ID;
      notes[key] = std::move(*note);
    }
    Status s = attachLifeAndUltimos(*conn, notes);
    if (!s.ok()) return s.error();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to scan note", SqlError(e));
  }
  // The set holds exactly the one note scanned above.
  return std::move(notes.begin()->second);
}

}  // namespace korvant::store
