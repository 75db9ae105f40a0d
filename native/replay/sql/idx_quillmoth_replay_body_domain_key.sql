CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_replay_body_domain_key ON quillmoth_replay_body_pattern_domain
  (db_idx, device_id, graph_template_id, slot_role, aggregation_scope, replay_body_template_id, stream_id)
