-- A manifest may name a rule like a built-in one, so a rule id alone can
-- match two rule rows. The outcome tells which decided: identity, conflict,
-- synthetic and unsupported outcomes come from the built-in rules (origin
-- "analysis", line 0), every other outcome from a manifest rule.
CREATE VIEW quillmoth_v_anchor_symbol_lineage AS
SELECT d.*, r.precedence, r.provider_scope, r.source_domain, r.match_mode, r.match_expression, r.required_fields,
       r.description AS rule_description, a.role AS anchor_role, a.start_ns, a.end_ns, a.dur_us
FROM quillmoth_anchor_symbol_normalization AS d
JOIN quillmoth_symbol_normalization_rule AS r
  ON r.policy_id = d.policy_id AND r.policy_version = d.policy_version AND r.rule_id = d.rule_id
 AND (r.rule_origin = 'analysis' AND r.source_line = 0) =
     (d.outcome IN ('identity', 'conflict', 'synthetic', 'unsupported'))
JOIN quillmoth_anchor AS a ON a.anchor_id = d.anchor_id AND a.db_idx = d.db_idx AND a.device_id = d.device_id
