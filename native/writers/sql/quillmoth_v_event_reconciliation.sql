-- Members joined with their decision, the observed event and the canonical
-- anchor: every member column, then 11 decision columns, 4 of the event and 4
-- of the anchor (40 columns). No index leads with a decision id, so the
-- members are the outer loop and the decisions are found through an
-- automatic index on decision_id: the planner would otherwise scan all of a
-- database's decisions for each member.
CREATE VIEW quillmoth_v_event_reconciliation AS SELECT m.*, d.policy_id, d.policy_version, d.rule_id, d.status, d.reason_code, d.canonical_event_id, d.envelope_event_id, d.canonical_anchor_id, d.canonical_start_ns, d.canonical_end_ns, d.contained_fraction, e.symbol AS observed_symbol, e.start_ns AS observed_start_ns, e.end_ns AS observed_end_ns, e.dur_us AS observed_dur_us, a.symbol AS canonical_symbol, a.start_ns AS canonical_anchor_start_ns, a.end_ns AS canonical_anchor_end_ns, a.dur_us AS canonical_anchor_dur_us FROM quillmoth_event_reconciliation_member m CROSS JOIN quillmoth_event_reconciliation_decision d ON d.decision_id = m.decision_id AND +d.db_idx = m.db_idx LEFT JOIN quillmoth_event e ON e.event_id = m.event_id AND e.db_idx = m.db_idx LEFT JOIN quillmoth_anchor a ON a.anchor_id = d.canonical_anchor_id AND a.db_idx = d.db_idx
