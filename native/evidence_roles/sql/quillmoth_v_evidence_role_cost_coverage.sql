CREATE VIEW quillmoth_v_evidence_role_cost_coverage AS
SELECT db_idx, input_provider_scope, policy_id, policy_version, final_role, support_state,
       COUNT(*) AS event_count, SUM(duration_ns) AS retained_duration_ns,
       SUM(CASE WHEN effective_structural_participation = 'identity' THEN duration_ns ELSE 0 END)
         AS identity_duration_ns,
       SUM(CASE WHEN effective_structural_participation = 'identity' THEN 0 ELSE duration_ns END)
         AS non_identity_duration_ns
FROM quillmoth_evidence_role_decision
GROUP BY db_idx, input_provider_scope, policy_id, policy_version, final_role, support_state
