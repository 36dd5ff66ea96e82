// The change-plan dialog: the plan's title, one entry per operation and the
// two footer actions. Closing it in any way cancels the plan, except while the
// confirmation runs, when nothing closes it.
import { Fragment, useEffect, useId, useMemo, useRef } from "react";
import type { ChangePlan, SkillSummary } from "../../records";
import { Button, Dialog, Icon } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import "./plans.css";
import { describeOperation, planText, planTitle, type OperationLine, type Segment } from "./describe";

export function Segments({ segments }: { segments: readonly Segment[] }) {
  return (
    <>
      {segments.map((segment, index) =>
        typeof segment === "string" ? <Fragment key={index}>{segment}</Fragment> : <strong key={index}>{segment.bold}</strong>,
      )}
    </>
  );
}

function Copies({ copies }: { copies: { text: string; path: string }[] }) {
  const labelId = useId();
  return (
    <div className="qm-plan-copies">
      <p id={labelId} className="qm-plan-beneath">
        Affected copies
      </p>
      {copies.length === 0 ? (
        <p className="qm-plan-beneath">No copies on this computer.</p>
      ) : (
        <ul aria-labelledby={labelId}>
          {copies.map((copy, index) => (
            <li key={index} title={copy.path}>
              {copy.text} · {copy.path}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Line({ line }: { line: OperationLine }) {
  if (line.kind === "copies") return <Copies copies={line.copies} />;
  const className = line.kind === "title" ? "qm-plan-title" : line.kind === "name" ? "qm-plan-name" : "qm-plan-beneath";
  return (
    <p className={className}>
      <Segments segments={line.segments} />
    </p>
  );
}

export function PlanOperations({ plan, skills }: { plan: ChangePlan; skills: readonly SkillSummary[] }) {
  return (
    <ul className="qm-plan-operations">
      {plan.operations.map((operation, index) => (
        <li key={index} className="qm-plan-operation">
          <Icon name="check" className="qm-plan-check" />
          <div>
            {describeOperation(operation, plan, skills).map((line, lineIndex) => (
              <Line key={lineIndex} line={line} />
            ))}
          </div>
        </li>
      ))}
    </ul>
  );
}

export function ChangePlanDialog() {
  const store = useShellStore();
  const state = useShellState();
  const { plan, busy } = state;
  const local = state.localState?.skills;
  const cloud = state.cloudLibrary?.skills;
  const skills = useMemo(() => [...(local ?? []), ...(cloud ?? [])], [local, cloud]);
  const close = () => {
    if (!busy) void store.callbacks.cancelChangePlan();
  };
  // The primary button takes the focus once the dialog is up, after a dialog that
  // closed at the same time (the GitHub import) has handed its focus back.
  const primary = useRef<HTMLButtonElement>(null);
  const planId = plan?.id;
  useEffect(() => {
    if (planId === undefined) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => primary.current?.focus())));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [planId]);
  return (
    <Dialog
      isOpen={plan !== null}
      onOpenChange={(open) => !open && close()}
      title={plan ? planTitle(plan.kind) : ""}
      closeLabel="Close"
      size="lg"
    >
      {plan && (
        <>
          <p className="qm-dialog-text">{planText}</p>
          <PlanOperations plan={plan} skills={skills} />
          <div className="qm-dialog-footer">
            <Button isDisabled={busy} onPress={close}>
              Cancel plan
            </Button>
            <Button
              ref={primary}
              variant="primary"
              isDisabled={busy}
              pending={busy}
              onPress={() => void store.callbacks.confirmChangePlan()}
            >
              Apply change plan
            </Button>
          </div>
        </>
      )}
    </Dialog>
  );
}
