CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_observed ON quillmoth_replay_cost_member(launch_id, db_idx, device_id, start_ns, end_ns, lane_ordinal, task_ordinal, member_id)
