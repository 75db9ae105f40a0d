CREATE INDEX idx_context_execution_step ON quillmoth_context_execution(run_id, step_id)
