#pragma once

#include <string_view>

#include "relations/runtime_device_rows.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Row writers of the runtime-device tables: each binds one row to a statement
// prepared from the table's INSERT and steps it. Texts are borrowed from the
// row. A failure throws (SqliteError from SQLite, std::invalid_argument for a
// host interval time that is not a decimal integer) after resetting the
// statement and clearing its bindings.
void insert_runtime_call_row(SidecarStatement& statement, const SidecarRuntimeCallRow& row);
void insert_device_work_row(SidecarStatement& statement, const DeviceWorkRow& row);
void insert_runtime_device_relation_row(SidecarStatement& statement, const RuntimeDeviceRelationRow& row);
void insert_anchor_runtime_relation_row(SidecarStatement& statement, const AnchorRuntimeRelationRow& row);
void insert_anchor_host_interval_row(SidecarStatement& statement, const AnchorHostIntervalRow& row);

// Rewrites the runtime-device family of the sidecar at `path` whole, in one
// transaction: ensures its seven tables, clears them and fills the five with
// rows (the two host-activity tables stay empty). Any failure leaves every
// table of the family as it was before the call.
void write_runtime_device_tables(std::string_view path, const RuntimeDeviceRows& rows);

}  // namespace quillmoth
