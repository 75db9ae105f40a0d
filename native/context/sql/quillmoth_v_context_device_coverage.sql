CREATE VIEW quillmoth_v_context_device_coverage AS
SELECT d.device_work_id, d.device_id, d.event_id, d.symbol, d.start_ns, d.end_ns, d.dur_us,
  COALESCE(a.step_count,0) AS candidate_steps,
  CASE WHEN a.step_count=1 THEN 'supported_step'
       WHEN a.step_count>1 THEN 'ambiguous_step'
       WHEN EXISTS (SELECT 1 FROM quillmoth_runtime_device_relation r WHERE r.device_work_id=d.device_work_id
                      AND r.support_state IN ('supported_exact','supported_deterministic'))
         THEN 'outside_supported_execution_scope'
       ELSE 'no_supported_provider_relation' END AS support_state
FROM quillmoth_device_work d LEFT JOIN quillmoth_context_device_assignment a ON a.device_work_id=d.device_work_id
