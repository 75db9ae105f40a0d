#pragma once

#include <sqlite3.h>

#include "evidence_roles/evidence_role_rows.hpp"
#include "rules/signal_policy.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// The messages of the evidence-role statements: "failed to prepare
// evidence-role SQL: ", "evidence-role text bind failed: ", ... and, from the
// column lists, "evidence-role insert failed: ", each before SQLite's message.
const SidecarStatementWords& evidence_role_statement_words();

// Writes the policy row and the rule catalogue (the policy's rules, its
// fallback, the seven system rules) on an open connection, inside the
// caller's transaction. A rule id repeated in the catalogue fails the insert
// on the table's key.
void write_evidence_role_policy(sqlite3* db, const SignalPolicy& policy);

// Writes every decision, then its placements and its issues, on an open
// connection, inside the caller's transaction. Issues are numbered from 0
// over the whole bundle.
void write_evidence_role_decisions(sqlite3* db, const EvidenceRoleRows& rows);

}  // namespace quillmoth
