-- The member index serves the views that join cost members by member id
-- (per node occurrence, per replay-body Position); without it each row of
-- those views would scan its launch's members.
CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_member ON quillmoth_replay_cost_member(member_id, db_idx, device_id)
