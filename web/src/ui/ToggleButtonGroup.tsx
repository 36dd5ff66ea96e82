// A group of toggle buttons with single or multiple selection.
import type { ReactNode } from "react";
import {
  ToggleButton as AriaToggleButton,
  ToggleButtonGroup as AriaToggleButtonGroup,
  type Key,
  type ToggleButtonGroupProps as AriaGroupProps,
} from "react-aria-components";
import { cn } from "./cn";

export function ToggleButtonGroup({ className, ...props }: Omit<AriaGroupProps, "className"> & { className?: string }) {
  return <AriaToggleButtonGroup {...props} className={cn("qm-toggle-group", className)} />;
}

export function ToggleButton({ id, children, isDisabled }: { id: Key; children: ReactNode; isDisabled?: boolean }) {
  return (
    <AriaToggleButton id={id} isDisabled={isDisabled} className="qm-toggle-button">
      {children}
    </AriaToggleButton>
  );
}
