CREATE VIEW quillmoth_v_context_device_candidate AS
SELECT run_id, step_id, execution_id, worker_rank, phase, runtime_call_id, device_work_id, device_id, event_id,
  start_ns, end_ns, dur_us, symbol, provider_support_state, association_basis
FROM quillmoth_v_context_direct_device_candidate
UNION ALL
SELECT run_id, step_id, execution_id, worker_rank, phase, runtime_call_id, device_work_id, device_id, event_id,
  start_ns, end_ns, dur_us, symbol, provider_support_state, association_basis
FROM quillmoth_v_context_replay_member_candidate
