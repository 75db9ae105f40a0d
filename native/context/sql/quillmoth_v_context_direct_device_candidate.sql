CREATE VIEW quillmoth_v_context_direct_device_candidate AS
SELECT e.run_id, e.step_id, e.execution_id, e.worker_rank, e.phase, rc.runtime_call_id, d.device_work_id,
  d.device_id, d.event_id, d.start_ns, d.end_ns, d.dur_us, d.symbol, r.support_state AS provider_support_state,
  rc.association_basis || '_then_provider_relation' AS association_basis
FROM quillmoth_context_runtime_call rc
JOIN quillmoth_context_execution e ON e.execution_id=rc.execution_id
JOIN quillmoth_runtime_device_relation r ON r.runtime_call_id=rc.runtime_call_id
  AND r.support_state IN ('supported_exact','supported_deterministic')
JOIN quillmoth_device_work d ON d.device_work_id=r.device_work_id
WHERE rc.support_state='supported_host_scope'
