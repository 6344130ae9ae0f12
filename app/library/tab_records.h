// A library tab and its practice settings as they cross the interface.
#pragma once

#include "app/library/json_out.h"
#include "app/library/reading.h"
#include "library/tabs.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;

Read<store::PracticeSettings> read_tab_practice(const Json& value);
void write_tab(JsonOut& out, const store::Tab& tab);

}  // namespace chordova::app::library_service
