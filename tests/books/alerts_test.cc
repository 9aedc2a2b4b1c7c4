/*
 * Table test of AlertSubject: an alert shows the first non-empty ID of entry, event and note, in
 * that order, and an empty subject when all three are empty.
 */
#include "books/alerts.h"

#include <gtest/gtest.h>

namespace korvant::books {
namespace {

TEST(AlertSubject, EntryThenEventThenNote) {
  struct Case {
    const char* entry;
    const char* event;
    const char* note;
    const char* shown;
  };
  const Case cases[] = {
      {"entry__1", "event__1", "note__1", "entry__1"},
      {"", "event__1", "note__1", "event__1"},
      {"", "", "note__1", "note__1"},
      {"entry__1", "", "", "entry__1"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    Alert a;
    a.Entry = store::EntryID(c.entry);
    a.Event = store::EventID(c.event);
    // The note ID is stored in the Reference field.
    a.Reference = store::NoteID(c.note);
    EXPECT_EQ(AlertSubject(a), c.shown) << c.entry << "/" << c.event << "/" << c.note;
  }
}

}  // namespace
}  // namespace korvant::books
