CREATE VIEW quillmoth_v_evidence_role_placement AS
SELECT d.db_idx, d.device_id, d.decision_id, d.event_id, d.input_provider_scope, d.policy_id, d.rule_id, d.rule_class,
       d.policy_role, d.final_role, d.support_state AS decision_support_state,
       d.reason_code AS decision_reason_code, d.duration_ns, p.placement_order, p.placement_kind, p.placement_id,
       p.owner_id, p.relation_name, p.support_state AS placement_support_state,
       p.reason_code AS placement_reason_code, d.source_table, d.source_key
FROM quillmoth_evidence_role_placement p
JOIN quillmoth_evidence_role_decision d ON d.decision_id = p.decision_id
