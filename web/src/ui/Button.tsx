// Buttons of the kit: `Button` with a variant, and `IconButton`, whose label
// is both its accessible name and its tooltip.
import type { ReactNode, Ref } from "react";
import { Button as AriaButton, type ButtonProps as AriaButtonProps } from "react-aria-components";
import { buttonClass, type ButtonSize, type ButtonVariant } from "./buttonClass";
import { cn } from "./cn";
import { Icon, Spinner, type IconName } from "./icons";
import { Tooltip } from "./Tooltip";

export type { ButtonVariant } from "./buttonClass";

export interface ButtonProps extends Omit<AriaButtonProps, "className" | "children"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: IconName;
  /** Shows a spinner in place of the icon. */
  pending?: boolean;
  className?: string;
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant = "secondary", size = "md", icon, pending, className, children, ...props }: ButtonProps) {
  return (
    <AriaButton {...props} className={buttonClass(variant, size, className)}>
      {pending ? <Spinner /> : icon && <Icon name={icon} />}
      {children}
    </AriaButton>
  );
}

export interface IconButtonProps extends Omit<ButtonProps, "children" | "icon" | "aria-label"> {
  icon: IconName;
  label: string;
}

export function IconButton({ icon, label, variant = "ghost", pending, className, ...props }: IconButtonProps) {
  return (
    <Tooltip content={label}>
      <AriaButton {...props} aria-label={label} className={cn("qm-button", `qm-button-${variant}`, "qm-icon-button", className)}>
        {pending ? <Spinner /> : <Icon name={icon} />}
      </AriaButton>
    </Tooltip>
  );
}

/** A pressable area the caller styles itself, such as the account entry. */
export function PlainButton({ className, ...props }: Omit<AriaButtonProps, "className"> & { className?: string }) {
  return <AriaButton {...props} className={className} />;
}
