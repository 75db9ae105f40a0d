CREATE VIEW quillmoth_v_context_replay_member_candidate AS
SELECT l.run_id, l.step_id, l.execution_id, l.worker_rank, l.phase, l.runtime_call_id, d.device_work_id,
  d.device_id, d.event_id, d.start_ns, d.end_ns, d.dur_us, d.symbol, l.provider_support_state,
  l.association_basis || '_then_exact_replay_member' AS association_basis, l.launch_id, m.member_id, m.db_idx,
  m.lane_ordinal, m.task_ordinal
FROM quillmoth_context_replay_launch_candidate l
CROSS JOIN quillmoth_graph_body_member m ON m.launch_id=l.launch_id AND m.db_idx=l.db_idx AND m.device_id=l.device_id
CROSS JOIN quillmoth_device_work d ON d.event_id=m.event_id AND d.device_id=m.device_id AND d.db_idx=m.db_idx
