// Alerts: events that lack their documentation, found once at start-up and
// kept in memory only (never stored).
#pragma once

#include <string>

#include "store/ids.h"

namespace korvant::books {

inline constexpr std::string_view kAlertMissingAttachment = "Event missing attachment";
inline constexpr std::string_view kAlertChainBroken = "Event log hash chain broken";

struct Alert {
  store::AlertID ID;
  std::string Message;
  store::EntryID Entry;     // the entry concerned, or empty
  store::EventID Event;     // the event concerned, or empty
  store::NoteID Reference;  // the note concerned, or empty
};

// The identifier an alert row shows: the entry, else the event, else the
// note; empty when the alert names none of them (such alerts are not listed).
std::string AlertSubject(const Alert& alert);

}  // namespace korvant::books
