/*
 * Prints one tab-separated line per task, in the order of profile.tasks, with the result that one
 * TaskClassifier built over the profile and policy gives for that task's id.
 */
#include "tools/dump_classify.hpp"

#include "anchors/task_classification.hpp"
#include "rules/signal_classifier.hpp"

namespace quillmoth::tools {

void print_task_classifications(std::ostream& out, const NativeIr& profile, const SignalPolicy& policy) {
  TaskClassifier classifier(profile, policy);
  out << "# classification\ttask_id\trule_id\trole\tsupport_state\treason_code\n";
  for (const TaskRow& task : profile.tasks) {
    const SignalClassification& result = classifier.classify(task.id);
    out << task.id.value << '\t' << result.rule_id << '\t' << signal_role_text(result.role) << '\t'
        << result.support_state << '\t' << result.reason_code << '\n';
  }
}

}  // namespace quillmoth::tools
