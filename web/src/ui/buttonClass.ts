// The kit's button classes, apart from the component, so the toaster (drawn
// before the kit is loaded) can give a plain button the kit's looks.
import { cn, type ClassPart } from "./cn";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "destructive" | "link";
export type ButtonSize = "sm" | "md" | "lg";

export const buttonClass = (variant: ButtonVariant, size: ButtonSize, ...extra: ClassPart[]) =>
  cn("qm-button", `qm-button-${variant}`, `qm-button-${size}`, ...extra);
