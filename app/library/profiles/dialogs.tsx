// The settings page's e-mail and password dialogs. Each resets its fields
// when closed and cannot be closed by clicking outside.
import { useEffect, useState, type ReactNode } from 'react';
import { Button, Input, Modal } from 'antd';
import { useStore } from 'zustand';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { CODE_LENGTH, isEmailAddress, isPasswordAcceptable } from './account-rules.ts';
import {
  bindEmail,
  changePassword,
  checkLinkableEmail,
  createCodeChallenge,
  resetPassword,
  setPassword,
  type CodeChallenge,
  type StepResult,
} from './account-flows.ts';
import { accountApi } from './account-service.ts';

export interface FlowDialogProps {
  open: boolean;
  email: string;
  onClose(): void;
  /** Called after success: the page reloads the user. */
  onDone(): void;
}

function showSuccess(content: string): void {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'success', content });
}

function useChallenge(open: boolean): CodeChallenge {
  const [challenge] = useState(() => createCodeChallenge(accountApi));
  useEffect(() => {
    if (!open) challenge.reset();
  }, [open, challenge]);
  useEffect(() => () => challenge.reset(), [challenge]);
  return challenge;
}

/** Runs one step at a time and keeps its error text. */
function useStep() {
  const { t } = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async <T,>(step: () => Promise<StepResult<T>>): Promise<{ value: T } | null> => {
    setBusy(true);
    setError(null);
    try {
      const result = await step();
      if (result.ok) return { value: result.value };
      setError(t(result.errorKey));
      return null;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

function Frame({ open, title, hint, onClose, children }: { open: boolean; title: string; hint: string; onClose(): void; children: ReactNode }) {
  return (
    <Modal open={open} title={title} width={520} maskClosable={false} destroyOnHidden footer={null} onCancel={onClose}>
      <p className="profile-dialog-hint">{hint}</p>
      <div className="profile-dialog-body">{children}</div>
    </Modal>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="profile-dialog-error" role="alert" data-testid="account-error">
      {text}
    </p>
  ) : null;
}

function PasswordField({ value, onChange, placeholder, testId }: { value: string; onChange(v: string): void; placeholder?: string; testId: string }) {
  const { t } = useT();
  return (
    <>
      <Input.Password value={value} onChange={(e) => onChange(e.target.value)} placeholder={placeholder} data-testid={testId} autoComplete="new-password" />
      <p className="profile-dialog-rule">{isPasswordAcceptable(value) ? t('auth_password_min_length') : t('auth_password_hint')}</p>
    </>
  );
}

function CodeStep({
  challenge,
  email,
  scene,
  code,
  setCode,
  onSubmit,
  canSubmit,
  onResendError,
}: {
  challenge: CodeChallenge;
  email: string;
  scene: Parameters<CodeChallenge['send']>[1];
  code: string;
  setCode(v: string): void;
  onSubmit(): void;
  canSubmit: boolean;
  onResendError(key: string): void;
}) {
  const { t } = useT();
  const { countdown, sending } = useStore(challenge.store);
  const resend = async () => {
    const result = await challenge.send(email, scene);
    if (!result.ok) onResendError(result.errorKey);
  };
  return (
    <>
      <h4>{t('auth_check_inbox')}</h4>
      <p>{t('auth_enter_code', { email })}</p>
      <Input
        value={code}
        maxLength={CODE_LENGTH}
        onChange={(e) => setCode(e.target.value.slice(0, CODE_LENGTH))}
        onPressEnter={() => canSubmit && onSubmit()}
        data-testid="account-code"
        inputMode="numeric"
      />
      <Button type="link" disabled={countdown > 0 || sending} onClick={() => void resend()} data-testid="account-resend">
        {sending ? t('common_sending') : countdown > 0 ? `${t('auth_resend_code')} (${countdown}s)` : t('auth_resend_code')}
      </Button>
    </>
  );
}

export function SetPasswordDialog({ open, email, onClose, onDone }: FlowDialogProps) {
  const { t } = useT();
  const challenge = useChallenge(open);
  const { busy, error, setError, run } = useStep();
  const [step, setStep] = useState<1 | 2>(1);
  const [password, setPasswordText] = useState('');
  const [code, setCode] = useState('');
  const close = () => {
    setStep(1);
    setPasswordText('');
    setCode('');
    setError(null);
    onClose();
  };
  const next = async () => {
    if (await run(() => challenge.send(email, 'SET_PASSWORD'))) setStep(2);
  };
  const done = async () => {
    const verified = await run(() => challenge.verify(email, code, 'SET_PASSWORD'));
    if (!verified || !(await run(() => setPassword(accountApi, verified.value, password)))) return;
    showSuccess(t('auth_password_set_success'));
    close();
    onDone();
  };
  return (
    <Frame open={open} title={t('auth_set_password')} hint={t('auth_set_password_hint')} onClose={close}>
      {step === 1 ? (
        <>
          <Input value={email} readOnly />
          <PasswordField value={password} onChange={setPasswordText} testId="account-new-password" />
          <Button type="primary" block disabled={!isPasswordAcceptable(password) || busy} onClick={() => void next()} data-testid="account-continue">
            {t('common_continue')}
          </Button>
        </>
      ) : (
        <>
          <CodeStep challenge={challenge} email={email} scene="SET_PASSWORD" code={code} setCode={setCode} canSubmit={!!code && !busy} onSubmit={() => void done()} onResendError={(k) => setError(t(k))} />
          <Button type="primary" block disabled={!code || busy} onClick={() => void done()} data-testid="account-done">
            {t('common_done')}
          </Button>
        </>
      )}
      <ErrorLine text={error} />
    </Frame>
  );
}

export function ChangePasswordDialog({ open, email, onClose, onDone }: FlowDialogProps) {
  const { t } = useT();
  const challenge = useChallenge(open);
  const { busy, error, setError, run } = useStep();
  const [step, setStep] = useState<'change' | 'code' | 'reset'>('change');
  const [current, setCurrent] = useState('');
  const [password, setPasswordText] = useState('');
  const [code, setCode] = useState('');
  const [verifyToken, setVerifyToken] = useState<string | null>(null);
  const close = () => {
    setStep('change');
    setCurrent('');
    setPasswordText('');
    setCode('');
    setVerifyToken(null);
    setError(null);
    onClose();
  };
  const finish = () => {
    showSuccess(t('auth_password_update_success'));
    close();
    onDone();
  };
  const save = async () => {
    if (await run(() => changePassword(accountApi, current, password))) finish();
  };
  const forgot = async () => {
    if (await run(() => challenge.send(email, 'RESET_PASSWORD_LOGIN'))) {
      setPasswordText('');
      setStep('code');
    }
  };
  const verify = async () => {
    const verified = await run(() => challenge.verify(email, code, 'RESET_PASSWORD_LOGIN'));
    if (!verified) return;
    setVerifyToken(verified.value);
    setStep('reset');
  };
  const reset = async () => {
    if (verifyToken && (await run(() => resetPassword(accountApi, email, verifyToken, password)))) finish();
  };
  const back = () => {
    setError(null);
    setStep(step === 'reset' ? 'code' : 'change');
  };
  const title = step === 'reset' ? t('auth_reset_password') : t('auth_change_password');
  const hint = step === 'reset' ? t('auth_reset_password_complete') : t('auth_change_password_hint');
  return (
    <Frame open={open} title={title} hint={hint} onClose={close}>
      {step !== 'change' && (
        <Button type="link" onClick={back} data-testid="account-back">
          {t('common_back')}
        </Button>
      )}
      {step === 'change' && (
        <>
          <Input.Password value={current} onChange={(e) => setCurrent(e.target.value)} data-testid="account-current-password" autoComplete="current-password" />
          <PasswordField value={password} onChange={setPasswordText} testId="account-new-password" />
          <Button type="primary" block disabled={!current || !isPasswordAcceptable(password) || busy} onClick={() => void save()} data-testid="account-save">
            {t('common_save')}
          </Button>
          <Button type="link" disabled={busy} onClick={() => void forgot()} data-testid="account-forgot">
            {t('auth_forgot_current_password')}
          </Button>
        </>
      )}
      {step === 'code' && (
        <>
          <CodeStep challenge={challenge} email={email} scene="RESET_PASSWORD_LOGIN" code={code} setCode={setCode} canSubmit={!!code && !busy} onSubmit={() => void verify()} onResendError={(k) => setError(t(k))} />
          <Button type="primary" block disabled={!code || busy} onClick={() => void verify()} data-testid="account-continue">
            {t('common_continue')}
          </Button>
        </>
      )}
      {step === 'reset' && (
        <>
          <PasswordField value={password} onChange={setPasswordText} testId="account-new-password" />
          <Button type="primary" block disabled={!isPasswordAcceptable(password) || busy} onClick={() => void reset()} data-testid="account-save">
            {t('common_save')}
          </Button>
        </>
      )}
      <ErrorLine text={error} />
    </Frame>
  );
}

export function LinkEmailDialog({ open, onClose, onDone }: Omit<FlowDialogProps, 'email'>) {
  const { t } = useT();
  const challenge = useChallenge(open);
  const { busy, error, setError, run } = useStep();
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [email, setEmail] = useState('');
  const [password, setPasswordText] = useState('');
  const [code, setCode] = useState('');
  const close = () => {
    setStep(1);
    setEmail('');
    setPasswordText('');
    setCode('');
    setError(null);
    onClose();
  };
  const check = async () => {
    if (await run(() => checkLinkableEmail(accountApi, email.trim()))) setStep(2);
  };
  const sendCode = async () => {
    if (await run(() => challenge.send(email.trim(), 'BIND_EMAIL'))) setStep(3);
  };
  const done = async () => {
    const address = email.trim();
    const verified = await run(() => challenge.verify(address, code, 'BIND_EMAIL'));
    if (!verified || !(await run(() => bindEmail(accountApi, address, verified.value, password)))) return;
    showSuccess(t('auth_email_linked_success'));
    close();
    onDone();
  };
  return (
    <Frame open={open} title={t('auth_link_email')} hint={t('auth_link_email_hint')} onClose={close}>
      {step === 1 && (
        <>
          <Input value={email} onChange={(e) => setEmail(e.target.value)} data-testid="account-email" type="email" />
          <Button type="primary" block disabled={!isEmailAddress(email.trim()) || busy} onClick={() => void check()} data-testid="account-continue">
            {t('common_continue')}
          </Button>
        </>
      )}
      {step === 2 && (
        <>
          <PasswordField value={password} onChange={setPasswordText} testId="account-new-password" />
          <Button type="primary" block disabled={!isPasswordAcceptable(password) || busy} onClick={() => void sendCode()} data-testid="account-continue">
            {t('common_continue')}
          </Button>
        </>
      )}
      {step === 3 && (
        <>
          <CodeStep challenge={challenge} email={email.trim()} scene="BIND_EMAIL" code={code} setCode={setCode} canSubmit={!!code && !busy} onSubmit={() => void done()} onResendError={(k) => setError(t(k))} />
          <Button type="primary" block disabled={!code || busy} onClick={() => void done()} data-testid="account-done">
            {t('common_done')}
          </Button>
        </>
      )}
      <ErrorLine text={error} />
    </Frame>
  );
}
