// A checkbox with its label beside the box.
import type { ReactNode } from "react";
import { Checkbox as AriaCheckbox, type CheckboxProps as AriaCheckboxProps } from "react-aria-components";
import { cn } from "./cn";
import { Icon } from "./icons";

export interface CheckboxProps extends Omit<AriaCheckboxProps, "className" | "children"> {
  children?: ReactNode;
  className?: string;
}

export function Checkbox({ children, className, ...props }: CheckboxProps) {
  return (
    <AriaCheckbox {...props} className={cn("qm-checkbox", className)}>
      <span className="qm-checkbox-box" aria-hidden="true">
        <Icon name="check" size={12} />
      </span>
      {children}
    </AriaCheckbox>
  );
}
