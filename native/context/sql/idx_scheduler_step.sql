CREATE UNIQUE INDEX idx_scheduler_step ON quillmoth_scheduler_step(run_id, step_id)
