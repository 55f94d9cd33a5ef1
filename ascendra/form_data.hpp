// The form-data file that the host writes from its form: the folder, the read
// sequence every consumer shares, and the unpacking of its two members.
#pragma once

#include "ascendra/module_state.hpp"

namespace ascendra::form_data {

// read_data_from_file(file_path): the parsed file, or None when it is empty.
[[nodiscard]] capi::Owned read_file(const Module& module, capi::Borrowed file_path);

// process_data(data): (data.get("option_menu_ascendra"), data.get("ascendra_stop_wins")).
[[nodiscard]] capi::Owned unpack(const Module& module, capi::Borrowed data);

// The read sequence: make the folder, read the file, empty it, and wait for
// the host while it held nothing. Returns the data read.
[[nodiscard]] capi::Owned read_sequence(const Module& module);

// Element `index` of what the module's process_data returns for `data`.
[[nodiscard]] capi::Owned processed_item(const Module& module, capi::Borrowed data, Py_ssize_t index);

// int(process_data(data)[1]): the stop-wins count.
[[nodiscard]] capi::Owned stop_wins_count(const Module& module, capi::Borrowed data);

}  // namespace ascendra::form_data
