CREATE INDEX IF NOT EXISTS idx_quillmoth_protected_interval_range
  ON quillmoth_protected_interval(db_idx, device_id, start_ns, end_ns, protected_interval_id)
