/*
 * Prints the structural-symbol decision for every task and then for every communication operation,
 * one tab-separated line each, after a header line. A single resolver is built over the profile
 * and manifest and asked once per row. print_decision turns each decision into text, reading
 * symbol names from the profile only after resolution, so symbols that resolution has just
 * interned can be printed.
 */
#include "tools/dump_symbols.hpp"

#include <string_view>

#include "rules/structural_symbol_resolution.hpp"

namespace quillmoth::tools {

namespace {

void print_decision(std::ostream& out, const NativeIr& profile, std::string_view kind, std::uint32_t id,
                    const SymbolNormalizationDecision& decision) {
  // An invalid symbol id prints as "-"; a valid id is looked up in the profile's symbol table.
  const auto text = [&](SymbolId symbol) {
    return symbol.valid() ? std::string_view(profile.symbols.at(symbol)) : std::string_view("-");
  };
  out << kind << '-' << id << '\t' << text(decision.structural_symbol) << '\t' << text(decision.observed_symbol);
  // An empty candidate list prints as "-", so every line keeps eight tab-separated columns.
  out << '\t' << observed_symbol_source_text(decision.observed_symbol_source) << '\t' << decision.rule_id << '\t'
      << (decision.candidate_rule_ids.empty() ? std::string_view("-") : std::string_view(decision.candidate_rule_ids))
      << '\t' << symbol_outcome_text(decision.outcome) << '\n';
}

}  // namespace

void print_structural_symbols(std::ostream& out, NativeIr& profile, const StructuralSymbolManifest& manifest) {
  // The resolver takes the profile without const because resolving can add symbols to it; the
  // resolver must be created before any row is resolved.
  StructuralSymbolResolver resolver(profile, manifest);
  out << "# symbols\tid\tstructural_symbol\tobserved_symbol\tobserved_symbol_source\trule_id\tcandidate_rule_ids\toutcome\n";
  for (const TaskRow& task : profile.tasks) {
    print_decision(out, profile, "task", task.id.value, resolver.resolve_task(task));
  }
  for (const CommunicationOpRow& op : profile.communication_ops) {
    print_decision(out, profile, "comm", op.id.value, resolver.resolve_communication_op(op));
  }
}

}  // namespace quillmoth::tools
