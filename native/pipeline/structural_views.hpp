#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "model/diagnostics.hpp"

namespace quillmoth {

// One creator of the views phase's create step: it makes its views (or
// derived tables) on the phase's connection, inside the phase's transaction.
struct StructuralViewCreator {
  std::string_view name;
  void (*create)(sqlite3* db);
};

// The creators in the order the views read each other: runtime-device views,
// structure bubbles, event reconciliation, graph replays, body and replay
// cost members, tree node views, symbol normalisation, semantic trees.
const std::vector<StructuralViewCreator>& structural_view_creators();

// Makes a written sidecar queryable in one step. Creates every missing
// sidecar table (in a transaction of its own), then in one transaction on
// one connection: drops every derived view and table of the structural side,
// creates the lookup indexes, runs the creators in order, analyses the six
// tables the host-activity views join and commits. Either all of that is
// committed or none of it. With `timings`, each step writes its
// "timing structural_views_<step>_ms=" line as soon as it ends (schema,
// drop_views, indexes, create_views, analyze, commit), so a failure leaves
// the lines of the steps before it.
//
// Failures: "failed to open compatibility sidecar: ..." when the file cannot
// be opened; "failed to materialize compatibility sidecar: " and SQLite's
// message for a statement (a locked database fails at BEGIN, before anything
// is dropped); a creator's own exception is passed on unchanged.
void create_structural_views(std::string_view path, bool timings, DiagnosticsSink& diagnostics);

// The same with a creator list of the caller's.
void create_structural_views(std::string_view path, bool timings, DiagnosticsSink& diagnostics,
                             const std::vector<StructuralViewCreator>& creators);

// Drops the registered views and indexes of the structural side, dependents
// first, each "IF EXISTS", then the derived bubble tables. Among them is the
// replay Position realisation view, which only the evidence-role stage makes
// again; two bubble API tables of an older layout are never made again. The
// symbol normalisation views drop themselves when they are made.
void drop_structural_views(sqlite3* db);

// Drops and makes again quillmoth_v_event_reconciliation.
void create_event_reconciliation_view(sqlite3* db);

}  // namespace quillmoth
