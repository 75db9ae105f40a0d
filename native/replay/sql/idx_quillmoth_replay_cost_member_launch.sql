CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_launch ON quillmoth_replay_cost_member(launch_id, db_idx, device_id, lane_ordinal, task_ordinal)
