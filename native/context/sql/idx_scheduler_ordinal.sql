CREATE UNIQUE INDEX idx_scheduler_ordinal ON quillmoth_scheduler_step(run_id, scheduler_id, ordinal)
